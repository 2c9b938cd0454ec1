#pragma once

#include <memory>

#include "DavarData/DavarDataExport.h"
#include "DavarData/TextRecord.h"

namespace DavarData {

// A push notification as a game reports it with SdkBiClient::pushEventWithPushInfo; all four
// properties are reported. Every property is absent until set; setters keep their own copy.
class DAVAR_DATA_EXPORT QjPushData {
 public:
  enum Field : std::size_t { kMsgId, kProcess, kIssueAfterOpen, kDeviceToken, kFieldCount };

  DAVAR_TEXT_PROPERTY(msgId, setMsgId, kMsgId)
  DAVAR_TEXT_PROPERTY(process, setProcess, kProcess)
  DAVAR_TEXT_PROPERTY(issueAfterOpen, setIssueAfterOpen, kIssueAfterOpen)
  DAVAR_TEXT_PROPERTY(deviceToken, setDeviceToken, kDeviceToken)

 private:
  TextRecord<kFieldCount> fields_;
};

}  // namespace DavarData
