#pragma once

#include <string>

#include "DavarData/DavarDataExport.h"

namespace DavarData {

// Writes one line of the reporting client to the system log: "DAVAR DATA\t(<file>:<line>) " and
// the text, where <file> is the name of the source file. Never pass message contents (they carry
// the player's login token), the upload constant or a derived key. Any thread.
void davarLog(const char* file, int line, const std::string& text);
// The same at the system log's error level: something the developer must act on.
void davarLogError(const char* file, int line, const std::string& text);

}  // namespace DavarData

#define DAVAR_LOG(text) ::DavarData::davarLog(__FILE__, __LINE__, (text))
#define DAVAR_LOG_ERROR(text) ::DavarData::davarLogError(__FILE__, __LINE__, (text))
