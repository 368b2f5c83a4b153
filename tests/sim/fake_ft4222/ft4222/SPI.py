"""SPI settings shared by master and slave roles."""

import enum


class Cpha(enum.IntEnum):
    CLK_LEADING = 0
    CLK_TRAILING = 1


class Cpol(enum.IntEnum):
    IDLE_LOW = 0
    IDLE_HIGH = 1
