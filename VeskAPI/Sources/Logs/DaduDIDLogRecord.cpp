/*
 * Holds a log message and its level as two texts; the setters move their by-value argument in, and
 * the getters return copies.
 */
#include "VeskAPI/DaduDIDLogRecord.h"

namespace VeskAPI {

DaduDIDLogRecord::DaduDIDLogRecord(std::string msg, std::string level)
    : msg_(std::move(msg)), level_(std::move(level)) {}

std::string DaduDIDLogRecord::msg() const { return msg_; }
void DaduDIDLogRecord::setMsg(std::string msg) { msg_ = std::move(msg); }
std::string DaduDIDLogRecord::level() const { return level_; }
void DaduDIDLogRecord::setLevel(std::string level) { level_ = std::move(level); }

}  // namespace VeskAPI
