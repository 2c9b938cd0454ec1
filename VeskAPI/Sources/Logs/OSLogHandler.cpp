#include "VeskAPI/OSLogHandler.h"

#include "Logs/LogText.h"
#include "VeskAPI/DaduDIDCallBackDelegate.h"
#include "platform/foundation/Bundle.h"

namespace VeskAPI {

using VeskPlatform::LogLevel;
using VeskPlatform::Metadata;

namespace {

std::string subsystemName() {
  auto bundle = VeskPlatform::Bundle::main();
  auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt;
  return identifier ? *identifier : "default";
}

// "k=v k=v" in key order, secrets masked; nothing for empty metadata.
std::optional<std::string> lineForm(const Metadata& metadata) {
  if (metadata.empty()) return std::nullopt;
  std::string text;
  for (const auto& [key, value] : metadata) {
    if (!text.empty()) text.push_back(' ');
    text.append(key).push_back('=');
    LogText::appendMetadataText(text, key, value);
  }
  return text;
}

// Set while this thread is inside the game's onCollectLogWithResult, so that a line the game logs
// from there is not handed back to it again (which would recurse without end).
thread_local bool handingOver = false;

// The game's delegate when it collects log lines and this thread is not already handing one over
// (a line the game logs from its collector is not handed back to it); else nothing.
std::shared_ptr<DaduDIDCallBackDelegate> gameCollector() {
  if (handingOver) return nullptr;
  auto delegate = sdkDelegate();
  if (!delegate || !delegate->respondsToCollectLog()) return nullptr;
  return delegate;
}

void handOver(DaduDIDCallBackDelegate& delegate, const std::string& line, LogLevel level) {
  struct Guard {
    Guard() { handingOver = true; }
    ~Guard() { handingOver = false; }
  } guard;
  delegate.onCollectLogWithResult(
      std::make_shared<DaduDIDLogRecord>(line, VeskPlatform::toString(level)));
}

}  // namespace

OSLogHandler::OSLogHandler(std::string label, Metadata metadata, bool logCollectEnabled)
    : label_(std::move(label)),
      levelParts_(LogText::makeLevelTexts([this](const char* level) {
        return std::string(" level=") + level + " label=" + label_ + " caller=";
      })),
      logCollectEnabled_(logCollectEnabled),
      osLog_(subsystemName(), label_),
      metadata_(std::move(metadata)),
      prettyMetadata_(lineForm(metadata_)),
      hasPrettyMetadata_(prettyMetadata_.has_value()) {}

VeskPlatform::OSLogType OSLogHandler::logType(LogLevel level) {
  switch (level) {
    case LogLevel::trace:
    case LogLevel::debug:
      return VeskPlatform::OSLogType::debug;
    case LogLevel::info:
    case LogLevel::notice:
      return VeskPlatform::OSLogType::defaultType;
    case LogLevel::warning:
      return VeskPlatform::OSLogType::error;
    case LogLevel::error:
    case LogLevel::critical:
      return VeskPlatform::OSLogType::fault;
  }
  return VeskPlatform::OSLogType::defaultType;
}

void OSLogHandler::log(LogLevel level, const std::string& message,
                       const std::optional<Metadata>& metadata, std::string_view,
                       std::string_view file, std::string_view, unsigned line) {
  if (LogText::threadIsEnding()) return;  // the process (or this thread) is exiting
  // A line that the system log drops and the game does not collect is not made at all.
  std::shared_ptr<DaduDIDCallBackDelegate> collector =
      logCollectEnabled_ ? gameCollector() : nullptr;
  if (!collector && !VeskPlatform::OSLog::hasReader()) return;

  // The line is built in this thread's buffer, which keeps its capacity between lines. A line
  // logged while the buffer is in use (by an observer of the system log, or by the game from
  // onCollectLogWithResult) gets a buffer of its own.
  thread_local std::string buffer;
  thread_local bool bufferInUse = false;
  std::string nestedBuffer;
  std::string& text = bufferInUse ? nestedBuffer : buffer;
  struct Use {
    explicit Use(bool take) : taken(take) {
      if (taken) bufferInUse = true;
    }
    ~Use() {
      if (taken) bufferInUse = false;
    }
    bool taken;
  } use(!bufferInUse);

  text.clear();
  text.append("time=");
  LogText::appendRecordTime(text);
  text.append(LogText::levelText(levelParts_, level));
  LogText::appendCaller(text, file, line);
  text.append(" msg=").append(message);
  const bool recordHasMetadata = metadata && !metadata->empty();
  if (recordHasMetadata || hasPrettyMetadata_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (recordHasMetadata) {
      Metadata merged = metadata_;
      for (const auto& [key, value] : *metadata) merged[key] = value;
      text.push_back(' ');
      text.append(*lineForm(merged));
    } else if (prettyMetadata_) {
      text.push_back(' ');
      text.append(*prettyMetadata_);
    }
  }

  osLog_.write(logType(level), text);
  if (collector) handOver(*collector, text, level);
  if (text.capacity() > LogText::kKeptBufferCapacity) std::string().swap(text);
}

Metadata OSLogHandler::metadata() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return metadata_;
}

void OSLogHandler::setMetadata(Metadata metadata) {
  std::lock_guard<std::mutex> lock(mutex_);
  metadata_ = std::move(metadata);
  prettyMetadata_ = lineForm(metadata_);
  hasPrettyMetadata_.store(prettyMetadata_.has_value(), std::memory_order_release);
}

void OSLogHandler::setMetadataValue(const std::string& key,
                                    std::optional<VeskPlatform::MetadataValue> value) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (value) {
    metadata_[key] = std::move(*value);
  } else {
    metadata_.erase(key);
  }
  prettyMetadata_ = lineForm(metadata_);
  hasPrettyMetadata_.store(prettyMetadata_.has_value(), std::memory_order_release);
}

std::optional<std::string> OSLogHandler::prettyMetadata() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return prettyMetadata_;
}

}  // namespace VeskAPI
