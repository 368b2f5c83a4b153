"""The device-list and device calls of the bridge library."""

from ._bench import bench


class FT4222:
    """One opened bridge."""

    def __init__(self, serial):
        self.serial = serial

    def spiMaster_Init(self, mode, clock, cpha, cpol, ss):
        bench.setups.append((self.serial, (mode, clock, cpha, cpol, ss)))

    def spiMaster_SingleReadWrite(self, data, isEndTransaction):
        bench.transfers.append((self.serial, bytes(data), isEndTransaction))
        return bench.answer(bytes(data))

    def __del__(self):
        bench.closed.append(self.serial)


def createDeviceInfoList():
    bench.list_builds += 1
    return len(bench.devices)


def getDeviceInfoDetail(index, update=True):
    bench.detail_queries.append((index, update))
    if index in bench.detail_errors:
        raise bench.detail_errors[index]
    return dict(bench.devices[index])


def openBySerial(serial):
    bench.opened.append(serial)
    if bench.open_error is not None:
        raise bench.open_error
    return FT4222(serial)
