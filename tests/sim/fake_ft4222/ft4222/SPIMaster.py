"""SPI master settings."""

import enum


class Mode(enum.IntEnum):
    SINGLE = 1
    DUAL = 2
    QUAD = 4


class Clock(enum.IntEnum):
    DIV_2 = 1
    DIV_4 = 2
    DIV_8 = 3


class SlaveSelect(enum.IntEnum):
    SS0 = 1
    SS1 = 2
