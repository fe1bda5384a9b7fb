#pragma once

// Record of a 6-channel current board (standard or S550): identifiers, status and filters.

#include "devices/Device.h"

class CurrentBoard : public Device
{
public:
    enum Adapter : qint32 { AdapterUnknown = 0, StandardBoard = 1, S550Adapter = 2 };
    static constexpr int kChannelCount = 6;

    CurrentBoard();

    bool acceptsIdentifier(quint32 id) const override;

    // The board's reply and command identifiers. They follow the announcement's
    // identifier until the board has said which adapter it is. kInvalidIdentifier
    // when the serial number puts them past the 29-bit space.
    quint32 deviceToHostId() const;
    quint32 hostToDeviceId() const;

    // Where the board listens for the bootloader request (sendBootloaderRequest),
    // kInvalidIdentifier when past the 29-bit space.
    quint32 bootloaderRequestId() const;

    float filter(int index) const;
    void setFilter(int index, float value);
    // The filter as the "K" command carries it: milliseconds on the S550 adapter,
    // 1/200 ms steps on the standard board, rounded to the nearest step.
    int filterWireValue(int index) const;
    // Reads the six filters from a "K" reply (data bytes 1 to 6).
    void setFiltersFromFrame(const quint8 *data);

    quint8 transmitRate = 10;
    float temperature = 0.0f;
    float cpuLoad = 0.0f;
    quint8 sampleBlockTx = 1;
    qint32 adapter = AdapterUnknown;
    quint32 discoveryId = 0;
    float filters[kChannelCount] = {};

private:
    static bool isChannel(int index) { return index >= 0 && index < kChannelCount; }
    double wireScale() const { return adapter == S550Adapter ? 1.0 : 200.0; }
};
