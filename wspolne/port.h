#pragma once
// Which line the run talks over: the PORT= key, or the PC port that ADDR=
// names (3F8 /dev/ttyS0, 2F8 /dev/ttyS1, 3E8 /dev/ttyS2, 2E8 /dev/ttyS3).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include "line/line.h"

// The last PORT= of the configuration text, blanks around it removed;
// empty when there is none.
extern std::string cPortName;
void vScanPortKey(const char* cText, std::size_t uLength);

// The embedded register of a driver's family, for PORT=sim: returns the
// driver's end of a line whose far end the register serves; `cDir` is the
// run's directory prefix (where the register keeps its memory).
using SimLineFactory = std::function<std::unique_ptr<pc::Line>(const std::string& cDir)>;

// Open the line named by cPortName (or by uAddr) and put the UART at uAddr
// on interrupt line iIRQ. 1 on success. 0 when it cannot be opened: the
// error line "Błąd otwarcia portu szeregowego" is written, a sentence naming
// the device and the system's reason goes to standard error, and the run
// must make no job pass.
std::int16_t bAttachLine(std::uint16_t uAddr, std::int16_t iIRQ, const char* cDir,
                         const SimLineFactory& sim);
void vDetachLine();
