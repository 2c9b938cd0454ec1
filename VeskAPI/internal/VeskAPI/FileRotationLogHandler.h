#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VeskAPI/DaduDIDRotationConfig.h"
#include "VeskAPI/FileError.h"
#include "VeskAPI/VeskExport.h"
#include "platform/logging/LogHandler.h"

namespace VeskAPI {

// Appends each record as one compact JSON object per line (ended by CR LF) to a log file under the
// app's Documents folder:
//   {"time":"...","level":"info","label":"...","caller":"File.ext#42","msg":"..."[,"k":"v"...]}
// and keeps the file at about the size limit by renaming it to numbered archives (name.1 the
// newest) and deleting the oldest beyond the configured count.
//
// All handlers of one path share one lock and one open descriptor (O_APPEND), so lines from several
// loggers and threads never tear and a rotation never runs during an append. The descriptor stays
// open between lines; each record reads the open file's size and link count once (statx), and a
// live file that was deleted is re-created with that record. A rename never
// replaces an existing archive. Write failures are printed to standard output, never reported to
// the caller.
class FileRotationLogHandler : public VeskPlatform::LogHandler {
 public:
  // `filePath` is relative to the app's Documents folder; `filePermission` an octal mode text such
  // as "640". Creates the folder and the file when missing. Throws FileError.
  FileRotationLogHandler(std::string label, const std::string& filePath, std::string filePermission,
                         DaduDIDRotationConfig rotationConfig, VeskPlatform::Metadata metadata);
  ~FileRotationLogHandler() override;

  void log(VeskPlatform::LogLevel level, const std::string& message,
           const std::optional<VeskPlatform::Metadata>& metadata, std::string_view source,
           std::string_view file, std::string_view function, unsigned line) override;

  VeskPlatform::Metadata metadata() const override;
  void setMetadata(VeskPlatform::Metadata metadata) override;
  VeskPlatform::LogLevel logLevel() const override { return logLevel_.load(); }
  void setLogLevel(VeskPlatform::LogLevel level) override { logLevel_.store(level); }

  // Absolute path of the live file.
  const std::string& fileURL() const { return fileURL_; }
  const std::string& filePermission() const { return filePermission_; }
  const DaduDIDRotationConfig& rotationConfig() const { return rotationConfig_; }
  const std::string& label() const { return label_; }

  // The metadata members of a line: the handler's metadata merged with the record's (the record
  // wins), secrets masked, in key order, each as ,"key":"value"; empty without metadata.
  virtual std::string metadataText(const std::optional<VeskPlatform::Metadata>& metadata) const;

  // Archives of a live file (same folder, name = live name + one more extension), oldest first.
  static std::vector<std::string> ascArchivedFileURLs(const std::string& fileURL);
  // Deletes the oldest archives beyond `maxCount`.
  static void removeExtraArchivedFiles(const std::string& fileURL, std::uint8_t maxCount);
  // The file's size; nothing when it cannot be read.
  static std::optional<std::uint64_t> fileSize(const std::string& fileURL);
  // Throws invalidPermission unless `permission` is a non-empty octal text below 1000.
  static void validatePermission(const std::string& fileURL, const std::string& permission);

  // The file's state shared by every handler of one path.
  struct SharedFile;

 protected:
  // These run with the file's lock held.
  // Appends `line` and CR LF in one write; the CR LF is added to `line` itself for that.
  virtual void appendLine(std::string& line);
  virtual void rotateFiles();
  virtual void archiveTargetFile();
  virtual void rotateOldArchivedFiles();
  // Makes sure the folder and the live file exist and opens it for appending. Throws FileError.
  virtual void openFile();

 private:
  void refreshLiveFile();
  std::optional<std::uint64_t> liveFileSize() const;
  bool ensureOpen();
  // Tells the console that a line could not be appended, once until a line is appended again.
  void reportAppendFailure(const std::string& error);

  const std::string label_;
  // For each level: ","level":"<level>","label":"<label>","caller":" with the label escaped.
  std::array<std::string, 7> levelMembers_;
  std::string fileURL_;
  const std::string filePermission_;
  const DaduDIDRotationConfig rotationConfig_;
  std::atomic<VeskPlatform::LogLevel> logLevel_{VeskPlatform::LogLevel::trace};
  mutable std::mutex metadataMutex_;
  VeskPlatform::Metadata metadata_;
  std::atomic<bool> hasOwnMetadata_{false};  // whether metadata_ is not empty
  std::shared_ptr<SharedFile> shared_;
};

}  // namespace VeskAPI
