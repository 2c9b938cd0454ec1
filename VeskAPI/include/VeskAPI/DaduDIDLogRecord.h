#pragma once

#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// One log line handed to the game: the whole system-log line and its level text ("warning", ...).
class VESKAPI_EXPORT DaduDIDLogRecord {
 public:
  DaduDIDLogRecord() = delete;
  DaduDIDLogRecord(std::string msg, std::string level);
  virtual ~DaduDIDLogRecord() = default;

  virtual std::string msg() const;
  virtual void setMsg(std::string msg);
  virtual std::string level() const;
  virtual void setLevel(std::string level);

 private:
  std::string msg_;
  std::string level_;
};

}  // namespace VeskAPI
