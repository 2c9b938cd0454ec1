#include "platform/storekit/Store.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <new>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/MainQueue.h"
#include "platform/logging/JSONEscape.h"
#include "platform/logging/OSLog.h"
#include "platform/storekit/StoreEngine.h"
#include "platform/storekit/TaskPool.h"

namespace VeskPlatform::StoreKit {

namespace {

OSLog storeLog() { return OSLog("VeskPlatform", "StoreKit"); }

std::string keptFilePath() {
  return FileIO::joinPath(FileIO::joinPath(AppContainer::libraryDirectory(), "StoreKit"),
                          "transactions.json");
}

// The journal beside the kept file, and where a compaction sets it aside (see Store::Impl).
std::string journalPathFor(const std::string& keptPath) {
  return keptPath.substr(0, keptPath.find_last_of('/')) + "/transactions.journal";
}
std::string asidePathFor(const std::string& journalPath) { return journalPath + ".compacting"; }
std::string folderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

std::string receiptFilePath() {
  return FileIO::joinPath(FileIO::joinPath(Bundle::main()->bundlePath(), "_MASReceipt"),
                          "sandboxReceipt");
}

std::optional<std::string> textField(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The catalogue file; entries without a text "id" or with fields of other types are skipped.
std::vector<CatalogueProduct> loadCatalogue(const std::string& configuredPath) {
  std::string path = configuredPath;
  if (path.empty()) {
    auto found = Bundle::main()->pathForResource("StoreCatalogue", "json");
    if (!found) {
      storeLog().write(OSLogType::error,
                       "store catalogue missing: no StoreCatalogue.json in the main bundle and no "
                       "Store::Settings::catalogueFile; no product can be bought");
      return {};
    }
    path = *found;
  }
  auto bytes = FileIO::readFile(path);
  if (!bytes) {
    storeLog().write(OSLogType::error,
                     "store catalogue unreadable (Store::Settings::catalogueFile); no product can "
                     "be bought");
    return {};
  }
  auto document = JSONText::parse(*bytes);
  if (!document.is_object() || !document.contains("products") || !document["products"].is_array()) {
    storeLog().write(OSLogType::error, "store catalogue unreadable; no products");
    return {};
  }
  std::vector<CatalogueProduct> products;
  for (const auto& entry : document["products"]) {
    if (!entry.is_object()) continue;
    auto id = textField(entry, "id");
    if (!id || id->empty()) continue;
    CatalogueProduct product;
    product.id = *id;
    bool wellFormed = true;
    auto optionalText = [&](const char* key, std::string& into) {
      if (!entry.contains(key)) return;
      if (!entry[key].is_string()) {
        wellFormed = false;
        return;
      }
      into = entry[key].get<std::string>();
    };
    optionalText("name", product.name);
    optionalText("description", product.description);
    optionalText("price", product.price);
    optionalText("currency", product.currency);
    if (entry.contains("storefronts")) {
      if (!entry["storefronts"].is_array())
        wellFormed = false;
      else {
        for (const auto& code : entry["storefronts"]) {
          if (code.is_string())
            product.storefronts.push_back(code.get<std::string>());
          else
            wellFormed = false;
        }
      }
    }
    if (wellFormed) products.push_back(std::move(product));
  }
  return products;
}

// Why a purchase cannot be verified, after the setting or call that is missing.
constexpr const char* kUnverifiable =
    "purchases get no signed record, and no server can verify them";

std::shared_ptr<void> loadSigningKey(const std::string& path) {
  if (path.empty()) return nullptr;
  // Neither the key nor its file's name goes into the line.
  const std::string unreadable =
      std::string("store signing key (Store::Settings::signingKeyPath) unreadable: ") +
      kUnverifiable;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    storeLog().write(OSLogType::error, unreadable);
    return nullptr;
  }
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!key) {
    storeLog().write(OSLogType::error, unreadable);
    return nullptr;
  }
  return std::shared_ptr<void>(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
}

// RSA-SHA256 with PKCS#1 v1.5 padding over `bytes`; nothing on failure.
std::optional<std::string> sign(void* key, const std::string& bytes) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context) return std::nullopt;
  std::optional<std::string> signature;
  size_t length = 0;
  if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(key)) ==
          1 &&
      EVP_DigestSign(context, nullptr, &length,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1) {
    std::string out(length, '\0');
    if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(out.data()), &length,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1) {
      out.resize(length);
      signature = std::move(out);
    }
  }
  EVP_MD_CTX_free(context);
  return signature;
}

// One kept transaction, compact JSON with members in name order: {"appAccountToken": text or
// null, "applicationUsername", "external", "id", "productId", "purchaseDateMs", "storefront",
// "verificationError": kind number or null}. Made by hand, as the JSON writer would write it: a
// compaction writes thousands, and a tree of them would cost many times the text's own making.
void appendKeptEntry(std::string& out, const StoreTransaction& t) {
  out += "{\"appAccountToken\":";
  if (t.appAccountToken)
    JSONEscape::appendString(out, *t.appAccountToken);
  else
    out += "null";
  out += ",\"applicationUsername\":";
  JSONEscape::appendString(out, t.applicationUsername);
  out += t.external ? ",\"external\":true" : ",\"external\":false";
  out += ",\"id\":" + std::to_string(t.id);
  out += ",\"productId\":";
  JSONEscape::appendString(out, t.productId);
  out += ",\"purchaseDateMs\":" + std::to_string(t.purchaseDateMs);
  out += ",\"storefront\":";
  JSONEscape::appendString(out, t.storefront);
  out += ",\"verificationError\":";
  out += t.verificationError ? std::to_string(static_cast<long>(*t.verificationError)) : "null";
  out += '}';
}

// The kept file, compact JSON with members in name order: {"lastId": N, "transactions": [entry,
// ...]}.
std::string keptFileText(std::uint64_t lastId, const std::vector<StoreTransaction>& kept) {
  std::string out;
  out.reserve(64 + kept.size() * 200);
  out += "{\"lastId\":" + std::to_string(lastId) + ",\"transactions\":[";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += ',';
    appendKeptEntry(out, kept[i]);
  }
  out += "]}";
  return out;
}

// The journal's lines: {"add": entry} and {"finish": id}, each ending in a new line.
std::string journalAddLine(const StoreTransaction& t) {
  std::string out = "{\"add\":";
  appendKeptEntry(out, t);
  out += "}\n";
  return out;
}
std::string journalFinishLine(std::uint64_t id) {
  return "{\"finish\":" + std::to_string(id) + "}\n";
}

std::optional<StoreTransaction> readKeptEntry(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto id = entry.find("id");
  auto date = entry.find("purchaseDateMs");
  auto external = entry.find("external");
  auto token = entry.find("appAccountToken");
  auto verification = entry.find("verificationError");
  auto product = textField(entry, "productId");
  auto username = textField(entry, "applicationUsername");
  auto storefront = textField(entry, "storefront");
  if (id == entry.end() || !id->is_number_unsigned() || date == entry.end() ||
      !date->is_number_integer() || external == entry.end() || !external->is_boolean() ||
      token == entry.end() || !(token->is_null() || token->is_string()) ||
      verification == entry.end() ||
      !(verification->is_null() || verification->is_number_integer()) || !product || !username ||
      !storefront) {
    return std::nullopt;
  }
  StoreTransaction t;
  t.id = id->get<std::uint64_t>();
  t.productId = *product;
  t.applicationUsername = *username;
  t.storefront = *storefront;
  t.purchaseDateMs = date->get<std::int64_t>();
  t.external = external->get<bool>();
  if (token->is_string()) t.appAccountToken = token->get<std::string>();
  if (verification->is_number_integer()) {
    long kind = verification->get<long>();
    if (kind < 0 || kind > static_cast<long>(VerificationErrorKind::other)) return std::nullopt;
    t.verificationError = static_cast<VerificationErrorKind>(kind);
  }
  return t;
}

// The store files of this writer's form are lists of entries, each of them a flat JSON object
// (a journal's add line holds one entry): the kept file {"lastId": N, "transactions": [entry,
// ...]}, the journal's lines, the receipt [record, ...]. A file that does not read as a whole
// document is read entry by entry: each entry is found by the start the writer gives it, read on
// its own from there to where its braces close, and what lies between entries is either a
// separator (a comma, a line end, the list's end) or counted as lost. A quote inside a text is
// escaped, so in a file of that form a start is only ever the start of an entry, and a damage
// loses its own entry alone: reading picks up at the next start.
constexpr std::string_view kEntryStart = "{\"appAccountToken\":";  // a kept entry
constexpr std::string_view kAddStart = "{\"add\":";                // a journal's lines
constexpr std::string_view kFinishStart = "{\"finish\":";
constexpr std::string_view kRecordStart = "{\"payload\":";  // a receipt's record

// Where the entries of `text` start: every place one of `forms` begins.
std::vector<std::size_t> entryStarts(std::string_view text,
                                     std::initializer_list<std::string_view> forms) {
  std::vector<std::size_t> starts;
  for (std::size_t at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1)) {
    for (const auto form : forms) {
      if (text.compare(at, form.size(), form) == 0) {
        starts.push_back(at);
        break;
      }
    }
  }
  return starts;
}

// Where the entry that starts at `start` ends (past its closing brace, the braces outside texts
// balanced), looked for before `limit`; nothing when it does not close before it.
std::optional<std::size_t> entryEnd(std::string_view text, std::size_t start, std::size_t limit) {
  std::size_t depth = 0;
  bool inText = false;
  for (std::size_t i = start; i < limit; ++i) {
    const char c = text[i];
    if (inText) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inText = false;
      }
    } else if (c == '"') {
      inText = true;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && depth > 0 && --depth == 0) {
      return i + 1;
    }
  }
  return std::nullopt;
}

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmedStart(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && isJSONSpace(text[at])) ++at;
  return text.substr(at);
}

// How many entries a part between entries holds, one that is no separator: each closing brace
// outside a text ends one, and a part with a brace (opening or closing: a file cut just after an
// entry's opening brace) or a member's colon anywhere (a quote damaged in it turns texts inside
// out) holds one at least. `closes` says that a closing brace at the
// part's end closes the document.
std::size_t entriesIn(std::string_view part, bool closes = false) {
  std::size_t braces = 0, anyBraces = 0;
  bool inText = false, opening = false, colon = false, endsInBrace = false;
  for (std::size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (c == '}') ++anyBraces;
    if (c == '{') opening = true;
    if (c == ':') colon = true;
    if (!isJSONSpace(c)) endsInBrace = c == '}';
    if (inText) {
      if (c == '\\' && i + 1 < part.size()) {
        ++i;
        if (part[i] == '}') ++anyBraces;
        if (part[i] == '{') opening = true;
        if (part[i] == ':') colon = true;
        if (!isJSONSpace(part[i])) endsInBrace = part[i] == '}';
      } else if (c == '"') {
        inText = false;
      }
    } else if (c == '"') {
      inText = true;
    } else if (c == '}') {
      ++braces;
    }
  }
  if (closes && endsInBrace) {
    if (braces > 0) --braces;
    --anyBraces;
  }
  return std::max<std::size_t>(braces, anyBraces > 0 || opening || colon ? 1 : 0);
}

// Where the list's end (`]`, then `closing` if any, spaces between) ends when `gap` begins with
// it; nothing when it does not.
std::optional<std::size_t> listEndIn(std::string_view gap, char closing) {
  std::size_t at = gap.size() - trimmedStart(gap).size();
  if (at >= gap.size() || gap[at] != ']') return std::nullopt;
  ++at;
  if (closing) {
    while (at < gap.size() && isJSONSpace(gap[at])) ++at;
    if (at >= gap.size() || gap[at] != closing) return std::nullopt;
    ++at;
  }
  return at;
}

// A list's entries of the writer's form from `listAt` (just past its opening bracket) on: each
// found by its start (`starts`, all past `listAt`), read on its own by `take` (false: it did not
// read). Reading stops at the list's end, after an entry that read (or at the list's start); what
// follows it is not read. Returns the entries that did not read, those that parts between
// entries hold (a damaged start, an entry past the list's end) counted in.
std::size_t readListEntries(std::string_view text, std::size_t listAt,
                            const std::vector<std::size_t>& starts, char closing,
                            const std::function<bool(std::string_view)>& take) {
  std::size_t lost = 0;
  std::size_t at = listAt;  // where the part after the last entry begins
  bool afterRead = true;    // that entry read (or the list has none before it)
  for (std::size_t i = 0; i <= starts.size(); ++i) {
    const bool last = i == starts.size();
    const std::size_t next = last ? text.size() : starts[i];
    const std::string_view gap = text.substr(at, next - at);
    // The list's end: after an entry that read; after one that did not only when nothing
    // follows, so that a damage never makes the entries after it look past the end.
    if (const auto end = listEndIn(gap, closing)) {
      const std::string_view rest = text.substr(at + *end);
      if (afterRead || trimmedStart(rest).empty()) return lost + entriesIn(rest);
    }
    const std::string_view separator = trimmedStart(gap);
    const bool separates = separator.empty() ||
                           (separator.front() == ',' && trimmedStart(separator.substr(1)).empty());
    if (!separates) lost += entriesIn(gap, last);
    if (last) break;
    const auto end = entryEnd(text, next, i + 1 < starts.size() ? starts[i + 1] : text.size());
    afterRead = end && take(text.substr(next, *end - next));
    if (!afterRead) ++lost;
    at = end ? *end : (i + 1 < starts.size() ? starts[i + 1] : text.size());
  }
  return lost;
}

// Where a parse of `text` stops, as a byte offset (the text's size when it was cut short); nothing
// when the text is one JSON document. Reads with no exception and builds nothing.
std::optional<std::size_t> parseStop(std::string_view text) {
  if (JSONText::nestingDepth(text) > JSONText::kMaxDepth) return 0;
  struct Stop {
    std::optional<std::size_t> at;
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(nlohmann::json::number_integer_t) { return true; }
    bool number_unsigned(nlohmann::json::number_unsigned_t) { return true; }
    bool number_float(nlohmann::json::number_float_t, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool binary(nlohmann::json::binary_t&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool key(std::string&) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) { return true; }
    bool end_array() { return true; }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception&) {
      at = position;  // counts from 1, and passes the end by one when the text was cut short
      return false;
    }
  } stop;
  nlohmann::json::sax_parse(text.begin(), text.end(), &stop);
  if (!stop.at) return std::nullopt;
  return std::min<std::size_t>(*stop.at > 0 ? *stop.at - 1 : 0, text.size());
}

// The last id a kept file's head gives ("lastId": digits), read with no exception; nothing when it
// has none that reads.
std::optional<std::uint64_t> headLastId(std::string_view head) {
  constexpr std::string_view kName = "\"lastId\"";
  const auto name = head.find(kName);
  if (name == std::string_view::npos) return std::nullopt;
  std::string_view value = trimmedStart(head.substr(name + kName.size()));
  if (value.empty() || value.front() != ':') return std::nullopt;
  value = trimmedStart(value.substr(1));
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), id);
  if (error != std::errc() || end == value.data()) return std::nullopt;
  const std::string_view after = trimmedStart(value.substr(end - value.data()));
  if (after.empty() || (after.front() != ',' && after.front() != '}')) return std::nullopt;
  if (value.front() == '0' && end - value.data() > 1) return std::nullopt;  // not JSON's form
  return id;
}

// What the kept file holds, as far as it reads.
struct KeptFileRead {
  std::vector<StoreTransaction> kept;
  std::size_t lost = 0;  // entries that did not read
  std::optional<std::uint64_t> lastId;
  bool whole = false;  // one document, its last id and list read, every entry read
  // Where a parse of the whole stopped (a byte offset, the text's size when it was cut short);
  // nothing when it is one document.
  std::optional<std::size_t> stoppedAt;
};

// The kept file: a document of the right shape, whatever its spacing and member order, is read
// whole; any other text entry by entry (the head only for the last id), up to the list's end.
KeptFileRead readKeptText(std::string_view text) {
  KeptFileRead read;
  const auto document = JSONText::parse(text);
  if (document.is_object()) {
    const auto list = document.find("transactions");
    if (list != document.end() && list->is_array()) {
      for (const auto& entry : *list) {
        if (auto t = readKeptEntry(entry)) {
          read.kept.push_back(std::move(*t));
        } else {
          ++read.lost;
        }
      }
      const auto lastId = document.find("lastId");
      if (lastId != document.end() && lastId->is_number_unsigned())
        read.lastId = lastId->get<std::uint64_t>();
      read.whole = read.lastId && read.lost == 0;
      return read;
    }
  }
  if (document.is_discarded()) read.stoppedAt = parseStop(text);
  const auto starts = entryStarts(text, {kEntryStart});
  const std::string_view head = text.substr(0, starts.empty() ? text.size() : starts.front());
  read.lastId = headLastId(head);
  // The list starts past the head's bracket; a head without one holds no entry of this form.
  const auto bracket = head.find('[');
  const std::size_t listAt = bracket == std::string_view::npos ? head.size() : bracket + 1;
  read.lost = readListEntries(text, listAt, starts, '}', [&](std::string_view entry) {
    auto t = readKeptEntry(JSONText::parse(entry));
    if (t) read.kept.push_back(std::move(*t));
    return t.has_value();
  });
  return read;
}

// What the kept files hold: the kept file's transactions, with the journals' lines replayed over
// them in order. An add of an id already there and a finish of one that is not there change
// nothing, so a line read a second time (a journal set aside, read again after the kept file that
// a compaction made of it) leaves the result as it was. Linear in the lines and transactions.
class KeptReplay {
 public:
  struct JournalRead {
    std::size_t lines = 0;      // lines of the journal's form, damaged ones included
    std::size_t damaged = 0;    // lines that could not be read
    bool damage = false;        // some of it is not of the journal's form (lost or not)
    std::size_t damageEnd = 0;  // where the last line with damage ends
    // Where a torn last line starts (killed in the middle of its append): skipped.
    std::optional<std::size_t> tornAt;
    bool endsMidLine = false;  // what is left before a torn line has no line end
  };

  struct KeptRead {
    bool whole = false;       // every part of the document read
    std::size_t entries = 0;  // transactions taken
    std::size_t damaged = 0;  // entries that did not read
    // Where the document's parse stopped (a byte offset; the file's size when it was cut short).
    std::optional<std::size_t> stoppedAt;
  };

  // The kept file (readKeptText): every entry that reads is taken, also from a document with
  // entries that do not read, one cut short or damaged anywhere, but none past the list's end; a
  // document without its last id is as good as the ids it holds.
  KeptRead readKeptFile(const std::string& bytes) {
    auto file = readKeptText(bytes);
    KeptRead read;
    read.whole = file.whole;
    read.stoppedAt = file.stoppedAt;
    read.damaged = file.lost;
    read.entries = file.kept.size();
    lastId_ = std::max(lastId_, file.lastId.value_or(0));
    for (auto& t : file.kept) {
      lastId_ = std::max(lastId_, t.id);
      add(std::move(t));
    }
    return read;
  }

  // The journal's lines, in order. A line that does not read whole is read as the lines of the
  // journal's form in it, each on its own (a damaged line end merges two lines: both read); a
  // torn last line, one cut short by a kill, is skipped and not counted.
  JournalRead replayJournal(const std::string& text) {
    JournalRead read;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t newline = text.find('\n', start);
      const bool last = newline == std::string::npos;
      const std::size_t end = last ? text.size() : newline;
      const std::string_view line(text.data() + start, end - start);
      if (!line.empty() && !apply(line)) {
        std::optional<std::size_t> damageEnd;
        const auto torn = replayParts(line, last, read, damageEnd);
        if (torn) read.tornAt = start + *torn;
        if (damageEnd) {
          read.damage = true;
          read.damageEnd = start + *damageEnd;
        }
      } else if (!line.empty()) {
        ++read.lines;
      }
      if (last) break;
      start = newline + 1;
    }
    const std::size_t kept = read.tornAt.value_or(text.size());
    read.endsMidLine = kept > 0 && text[kept - 1] != '\n';
    return read;
  }

  std::uint64_t lastId() const { return lastId_; }
  std::vector<StoreTransaction> transactions() const {
    std::vector<StoreTransaction> out;
    out.reserve(at_.size());
    for (const auto& t : list_) {
      if (t) out.push_back(*t);
    }
    return out;
  }

 private:
  // A line that did not read whole: the lines of the journal's form in it, each applied on its
  // own. One byte between two of them is a damaged line end; anything else that is not theirs is
  // damage, a lost line when it holds part of one; `damageEnd` is where the last damage ends
  // (its own bytes, not the line end after them: a copy that holds the journal up to there holds
  // this damage, also once a torn tail is cut off and lines follow). Where a torn tail starts
  // when `last` (the file's end, no line end after it): the last line in it that does not close,
  // or all of it when none starts in it.
  std::optional<std::size_t> replayParts(std::string_view line, bool last, JournalRead& read,
                                         std::optional<std::size_t>& damageEnd) {
    const auto starts = entryStarts(line, {kAddStart, kFinishStart});
    if (starts.empty()) {
      if (last) return 0;
      ++read.lines;
      ++read.damaged;
      damageEnd = line.size();
      return std::nullopt;
    }
    std::size_t at = 0;
    for (std::size_t i = 0; i <= starts.size(); ++i) {
      const std::size_t next = i < starts.size() ? starts[i] : line.size();
      const std::string_view gap = line.substr(at, next - at);
      // Before the first line or after the last, nothing; between two, at most a line end.
      const bool between = i > 0 && i < starts.size();
      if (gap.size() > (between ? 1 : 0)) {
        damageEnd = next;
        if (entriesIn(gap) > 0) {
          ++read.lines;
          ++read.damaged;
        }
      } else if (between && gap.size() == 1) {
        damageEnd = next;  // a damaged line end
      }
      if (i == starts.size()) break;
      const std::size_t limit = i + 1 < starts.size() ? starts[i + 1] : line.size();
      const auto end = entryEnd(line, next, limit);
      if (!end && last && i + 1 == starts.size()) return next;  // cut short by a kill
      ++read.lines;
      if (!end || !apply(line.substr(next, *end - next))) {
        ++read.damaged;
        damageEnd = end ? *end : limit;
      }
      at = end ? *end : limit;
    }
    return std::nullopt;
  }

  bool apply(std::string_view text) {
    const auto line = JSONText::parse(text);
    if (!line.is_object() || line.size() != 1) return false;
    if (const auto added = line.find("add"); added != line.end()) {
      auto t = readKeptEntry(*added);
      if (!t) return false;
      lastId_ = std::max(lastId_, t->id);
      add(std::move(*t));
      return true;
    }
    const auto finished = line.find("finish");
    if (finished == line.end() || !finished->is_number_unsigned()) return false;
    const auto at = at_.find(finished->get<std::uint64_t>());
    if (at != at_.end()) {
      list_[at->second].reset();
      at_.erase(at);
    }
    return true;
  }
  void add(StoreTransaction t) {
    if (!at_.emplace(t.id, list_.size()).second) return;
    list_.push_back(std::move(t));
  }

  std::vector<std::optional<StoreTransaction>> list_;  // in arrival order; finished ones reset
  std::unordered_map<std::uint64_t, std::size_t> at_;  // id -> position in list_
  std::uint64_t lastId_ = 0;
};

// The copy beside `path` (FileIO::keepCopy's series: ".damaged", ".damaged-2"...) that already
// holds this damage of `bytes`: one with the same bytes up to `damageEnd`, past the damage (all of
// them for `whole`). Every copy is looked at, not only the newest: two journals copied into one
// series, or a file left as it was, are each copied once, whatever the order of the openings.
std::optional<std::string> copyHolding(const std::string& path, const std::string& bytes,
                                       std::size_t damageEnd, bool whole) {
  for (int n = 1;; ++n) {
    const std::string name = path + ".damaged" + (n == 1 ? "" : "-" + std::to_string(n));
    std::error_code ec;
    const auto size = std::filesystem::file_size(name, ec);
    if (ec) return std::nullopt;
    if (whole ? size != bytes.size() : size < damageEnd) continue;
    const auto held = FileIO::readFile(name);
    if (held && held->compare(0, damageEnd, bytes, 0, damageEnd) == 0) return name;
  }
}

// Keeps `bytes`, a damaged file's, in a copy beside `path` (FileIO::keepCopy: each damage a copy of
// its own), unless a copy holds them already (copyHolding). The path of the copy that holds the
// damage; nothing when none could be kept.
std::optional<std::string> keepCopyOnce(const std::string& path, const std::string& bytes,
                                        std::size_t damageEnd, bool whole) {
  if (auto held = copyHolding(path, bytes, damageEnd, whole)) return held;
  return FileIO::keepCopy(path, bytes);
}

// A kept file that did not read whole: its bytes go to a copy (`copy`; none in a forked copy of
// the process, whose files are the other process's), and a line of the store's log says what read,
// how many entries did not and where reading stopped. True when the copy is kept, so that the
// file may be written again with what read: every byte of it is in the copy.
bool keepDamagedKeptFile(const std::string& path, const std::string& bytes,
                         const KeptReplay::KeptRead& read, bool copy) {
  const auto copied = copy ? keepCopyOnce(path, bytes, bytes.size(), true) : std::nullopt;
  std::string line = "damaged store transactions: ";
  if (read.stoppedAt) {
    line += "reading stopped at byte " + std::to_string(*read.stoppedAt) + " of " +
            std::to_string(bytes.size()) + "; ";
  }
  line += std::to_string(read.entries) + " read and kept, " + std::to_string(read.damaged) +
          " entries did not read";
  if (copied) {
    line += "; as it was in " + *copied;
  } else if (copy) {
    line += "; no copy of it could be kept: the file is left as it is";
  }
  storeLog().write(OSLogType::error, line);
  return copied.has_value();
}
// Bytes written to keep transactions (journal lines, compacted kept files), counted since the
// process started (StoreScripting::keptBytesWritten). Never destroyed, like visitedCount.
std::atomic<std::uint64_t>& keptBytesCount() {
  static auto* const count = new std::atomic<std::uint64_t>(0);
  return *count;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared helpers

VerificationResult toVerificationResult(const StoreTransaction& t) {
  VerificationResult result;
  result.transaction.id = t.id;
  result.transaction.productID = t.productId;
  result.transaction.appAccountToken = t.appAccountToken;
  result.transaction.purchaseDateMs = t.purchaseDateMs;
  if (t.verificationError) {
    result.verificationError =
        Error{kVerificationErrorDomain, static_cast<long>(*t.verificationError),
              "The transaction failed the device's verification."};
  }
  return result;
}

std::optional<std::string> normalisedUuid(const std::string& text) {
  if (text.size() != 36) return std::nullopt;
  std::string lower;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return lower;
}

Error skError(SKErrorCode code) {
  const char* text = "The operation could not be completed.";
  switch (code) {
    case SKErrorCode::paymentCancelled:
      text = "The payment was cancelled.";
      break;
    case SKErrorCode::paymentNotAllowed:
      text = "Payments are not allowed.";
      break;
    case SKErrorCode::storeProductNotAvailable:
      text = "The product is not available in the current storefront.";
      break;
    default:
      break;
  }
  return Error{kSKErrorDomain, static_cast<long>(code), text};
}

Error storeKitError(long code) {
  const char* text = "The store could not complete the request.";
  if (code == static_cast<long>(StoreKitErrorCode::notAvailableInStorefront)) {
    text = "The product is not available in the current storefront.";
  } else if (code == static_cast<long>(StoreKitErrorCode::systemError)) {
    text = "The store rejected the request.";
  }
  return Error{kStoreKitErrorDomain, code, text};
}

namespace {

// The signed record of a transaction the store vouches for; nothing for one it does not vouch for
// (failed the device's verification, or no signing key) or could not sign.
std::optional<nlohmann::json> signedRecord(const StoreTransaction& t, void* key,
                                           const CatalogueProduct* product) {
  // A transaction the device cannot verify is one the store does not vouch for: no signed record
  // of it exists for a server to credit.
  if (!key || t.verificationError) return std::nullopt;
  std::string accountToken = t.appAccountToken.value_or("");
  if (!t.appAccountToken) accountToken = normalisedUuid(t.applicationUsername).value_or("");
  nlohmann::json payload = {{"transactionId", std::to_string(t.id)},
                            {"productId", t.productId},
                            {"bundleId", Bundle::main()->bundleIdentifier().value_or("")},
                            {"appAccountToken", accountToken},
                            {"storefront", t.storefront},
                            {"purchaseDateMs", t.purchaseDateMs},
                            {"price", product ? product->price : ""},
                            {"currency", product ? product->currency : ""}};
  const std::string payloadText = JSONText::dump(payload);
  auto signature = sign(key, payloadText);
  if (!signature) {
    storeLog().write(OSLogType::error, "could not sign a store record");
    return std::nullopt;
  }
  return nlohmann::json{{"payload", payloadText}, {"signature", Base64::encode(*signature)}};
}

// Writes `record` as the transaction's record file in `folder` (none: records are not written).
void writeRecord(const std::string& folder, const StoreTransaction& t,
                 const nlohmann::json& record) {
  if (folder.empty()) return;
  FileIO::makeDirectories(folder, 0700);
  if (!FileIO::writeFileAtomically(FileIO::joinPath(folder, std::to_string(t.id) + ".json"),
                                   JSONText::dump(record), 0600)) {
    storeLog().write(OSLogType::error, "could not write a store record");
  }
}

// The store's work count (StoreScripting::transactionsVisited). A plain atomic: it lives as long
// as the process and is never destroyed, so threads may count while the process ends.
std::atomic<std::uint64_t>& visitedCount() {
  static auto* const count = new std::atomic<std::uint64_t>(0);
  return *count;
}

}  // namespace

void countVisited(std::size_t transactions) {
  visitedCount().fetch_add(transactions, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Idle tracking and stream threads

void IdleTracker::add(long n) {
  std::lock_guard<std::mutex> lock(mutex);
  busy += n;
  if (busy == 0) cv.notify_all();
}

bool IdleTracker::waitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex);
  return cv.wait_until(lock, deadline, [&] { return busy == 0; });
}

StreamWorker::StreamWorker(std::shared_ptr<IdleTracker> idle) : idle_(std::move(idle)) {}

namespace {

// Lets go of the handle of a thread that runs in another process (this one is a forked copy of
// it): there is nothing here to join or detach, and a handle destroyed while it names a thread
// would end the process. The handle moves into storage that is never destroyed.
void forgetThreadOfAnotherProcess(std::thread& thread) {
  alignas(std::thread) static unsigned char forgotten[sizeof(std::thread)];
  new (forgotten) std::thread(std::move(thread));
}

}  // namespace

StreamWorker::~StreamWorker() {
  // Runs on the worker's own thread when its handler dropped the last owner while stopping.
  if (!thread_.joinable()) return;
  if (startedElsewhere())
    forgetThreadOfAnotherProcess(thread_);
  else if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

bool StreamWorker::startedElsewhere() const {
  const pid_t owner = owner_.load();
  return owner != 0 && owner != ::getpid();
}

void StreamWorker::start() {
  std::lock_guard<std::mutex> lock(joinMutex_);
  owner_ = ::getpid();
  thread_ = std::thread([self = shared_from_this()] { self->run(); });
}

void StreamWorker::push(std::function<void()> element) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    elements_.push_back(std::move(element));
    idle_->add(1);
  }
  cv_.notify_one();
}

bool StreamWorker::stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

void StreamWorker::stop(bool drain) {
  // A forked copy: the thread and whoever held these locks at the fork are the other process's.
  if (startedElsewhere()) return;
  long dropped = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    draining_ = drain;
    if (!drain) {
      dropped = static_cast<long>(elements_.size());
      elements_.clear();
    }
  }
  if (dropped) idle_->add(-dropped);
  cv_.notify_all();
  std::lock_guard<std::mutex> lock(joinMutex_);
  if (!thread_.joinable()) return;
  // A handler that ends its own stream: the thread returns after the handler and lets go.
  if (thread_.get_id() == std::this_thread::get_id()) return;
  thread_.join();
}

void StreamWorker::run() {
  for (;;) {
    std::function<void()> element;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [&] { return stopped_ || !elements_.empty(); });
      if (elements_.empty() || (stopped_ && !draining_)) return;
      element = std::move(elements_.front());
      elements_.pop_front();
    }
    try {
      element();
    } catch (...) {
      storeLog().write(OSLogType::error, "a store stream handler threw; element skipped");
    }
    element = nullptr;
    idle_->add(-1);
  }
}

// ---------------------------------------------------------------------------------------------
// Store::Impl

void Store::Impl::ensureConfiguredLocked() {
  if (configured) return;
  storeLog().write(OSLogType::error,
                   std::string("store used before Store::shared().configure(settings): it opens "
                               "with the default settings, without a signing key or records "
                               "folder, so ") +
                       kUnverifiable);
  loadLocked(Settings{}, false);
}

void Store::Impl::loadLocked(Settings newSettings, bool byGame) {
  // What the last finishes changed is on disk before the file is read again.
  keepPendingNowLocked();
  configured = true;
  settings = std::move(newSettings);
  if (byGame && settings.signingKeyPath.empty()) {
    storeLog().write(
        OSLogType::error,
        std::string("store configured without Store::Settings::signingKeyPath: ") + kUnverifiable);
  } else if (byGame && settings.recordsDirectory.empty()) {
    storeLog().write(OSLogType::error,
                     std::string("store configured without Store::Settings::recordsDirectory: ") +
                         kUnverifiable);
  }
  catalogue = loadCatalogue(settings.catalogueFile);
  storefront =
      settings.storefront.empty() ? std::nullopt : std::optional<std::string>(settings.storefront);
  canMakePayments = settings.canMakePayments;
  scripts.clear();
  failingLookups = 0;
  unfinished.clear();
  charged.clear();
  pendingUpdates.clear();
  deferred.clear();
  queue.clear();
  viewIds.clear();
  viewById.clear();
  lastId = 0;
  signingKey = loadSigningKey(settings.signingKeyPath);

  const std::string path = keptFilePath();
  sweepTemporaryCopiesLocked();
  // A compaction under way (the store opened again without a shutdown) ends first: the files are
  // read as it leaves them.
  std::lock_guard<std::mutex> compacting(compactMutex);
  KeptReplay replay;
  keptFileLeftDamaged = false;
  if (auto bytes = FileIO::readFile(path)) {
    const auto read = replay.readKeptFile(*bytes);
    // Every transaction that reads is kept. The file as it was goes to a copy of its own, never
    // one made of an earlier damage, and the file is written again with what read, so that the
    // next opening finds it whole; unless no copy could be kept: then it is left as it is, and
    // not compacted into until an opening keeps one.
    if (!read.whole) {
      const bool copied = keepDamagedKeptFile(path, *bytes, read, !forked());
      if (copied) {
        FileIO::writeFileAtomically(path, keptFileText(replay.lastId(), replay.transactions()),
                                    0600);
      }
      keptFileLeftDamaged = !copied;
    }
  }
  const std::string journal = journalPathFor(path);
  const std::string setAside = asidePathFor(journal);
  bool setAsideFound = false;
  std::size_t lines = 0;
  bool torn = false;
  for (const std::string& file : {setAside, journal}) {
    const auto text = FileIO::readFile(file);
    if (!text) continue;
    const auto read = replay.replayJournal(*text);
    if (read.damage) {
      // Every line that reads is kept; a copy of the journal as it was shows what did not. The
      // copies of both journals go in one series beside the journal, each damage copied once:
      // the journal a compaction sets aside is the one whose damage an opening copied.
      const auto copy = keepCopyOnce(journal, *text, read.damageEnd, false);
      storeLog().write(OSLogType::error,
                       "damaged store journal: " + std::to_string(read.lines - read.damaged) +
                           " lines read and kept, " + std::to_string(read.damaged) +
                           " lines did not read" + (copy ? "; as it was in " + *copy : ""));
    }
    if (file == setAside) {
      setAsideFound = true;
      continue;
    }
    lines = read.lines;
    torn = read.endsMidLine;
    // A torn last line goes, so that the next line starts on a line of its own.
    if (read.tornAt && ::truncate(file.c_str(), static_cast<off_t>(*read.tornAt)) != 0) torn = true;
  }
  {
    std::lock_guard<std::mutex> files(fileMutex);
    journalPath = journal;
    journalLines = lines;
    journalTorn = torn;
  }
  lastId = replay.lastId();
  for (auto& t : replay.transactions()) {
    pendingUpdates.push_back(t.id);
    unfinished.push_back(std::move(t));
  }
  // A game killed between keeping a transaction and its charge leaves the charge half made: the
  // store completes it now, so every kept transaction it vouches for can be verified.
  completeChargesLocked();
  // A compaction that a kill cut short is finished first.
  if (setAsideFound && !forked() && !keptFileLeftDamaged) {
    compactQueued = true;
    chargeLaterLocked([this] { compact(); });
  } else {
    compactWhenDueLocked();
  }
}

const CatalogueProduct* Store::Impl::productLocked(const std::string& id) const {
  for (const auto& product : catalogue) {
    if (product.id == id) return &product;
  }
  return nullptr;
}

bool Store::Impl::soldHereLocked(const CatalogueProduct& product) const {
  if (product.storefronts.empty()) return true;
  if (!storefront) return false;
  return std::find(product.storefronts.begin(), product.storefronts.end(), *storefront) !=
         product.storefronts.end();
}

std::optional<PurchaseScript> Store::Impl::nextScriptLocked() {
  if (scripts.empty()) return std::nullopt;
  PurchaseScript script = scripts.front();
  scripts.pop_front();
  return script;
}

bool Store::Impl::takeLookupFailureLocked(Error& error) {
  if (failingLookups <= 0) return false;
  --failingLookups;
  error = lookupError;
  return true;
}

bool Store::Impl::appendToJournal(const std::string& path, const std::string& lines,
                                  std::size_t count) {
  std::lock_guard<std::mutex> lock(fileMutex);
  const bool current = path == journalPath;
  const std::string text = current && journalTorn ? "\n" + lines : lines;
  if (!FileIO::makeDirectories(folderOf(path), 0700, true) ||
      !FileIO::appendAndSync(path, text, 0600)) {
    storeLog().write(OSLogType::error, "could not keep the store's transactions");
    // Part of the lines may have stayed in the file, if cutting them off failed too: the next
    // append starts on a line of its own (an empty line reads as nothing).
    if (current) journalTorn = true;
    return false;
  }
  keptBytesCount().fetch_add(text.size(), std::memory_order_relaxed);
  if (current) {
    journalLines += count;
    journalTorn = false;
  }
  return true;
}

void Store::Impl::compactWhenDueLocked() {
  if (compactQueued || forked() || keptFileLeftDamaged) return;
  const std::size_t lines = journalLines.load();
  if (lines < std::max(kMinCompactionLines, unfinished.size())) return;
  compactQueued = true;
  chargeLaterLocked([this] { compact(); });
}

void Store::Impl::compact() {
  std::string kept;
  {
    std::lock_guard<std::mutex> lock(mutex);
    compactQueued = false;
    kept = keptFilePath();
  }
  const std::string journal = journalPathFor(kept);
  const std::string setAside = asidePathFor(journal);
  std::lock_guard<std::mutex> compacting(compactMutex);
  if (exiting) return;
  const auto stopsAfter = [this](int step) {
    if (stopCompactionAfter != step) return false;
    stopCompactionAfter = 0;
    return true;
  };
  // 1. The journal is set aside, and the appends that follow start a new one. A journal already
  // set aside (by a compaction that a kill or a damaged kept file stopped) is compacted first.
  {
    std::lock_guard<std::mutex> lock(fileMutex);
    std::error_code ec;
    if (!std::filesystem::exists(setAside, ec)) {
      if (::rename(journal.c_str(), setAside.c_str()) != 0) return;  // no journal: nothing to do
      if (journal == journalPath) {
        journalLines = 0;
        journalTorn = false;
      }
    }
  }
  if (stopsAfter(1)) return;
  // 2. The kept file and that journal, replayed, become the new kept file.
  KeptReplay replay;
  if (auto bytes = FileIO::readFile(kept)) {
    // Damaged since the store opened: compacted only once the file as it was is kept aside, and
    // only when every part of it that did not read is counted.
    const auto read = replay.readKeptFile(*bytes);
    if (!read.whole && !keepDamagedKeptFile(kept, *bytes, read, true)) {
      storeLog().write(OSLogType::error,
                       "store transactions damaged: the journal is not compacted into them");
      keptFileLeftDamaged = true;
      return;
    }
  }
  const auto text = FileIO::readFile(setAside);
  if (!text) return;
  // The damaged lines go with the journal: a copy holds them first (the opening's, or one made
  // now of a line damaged since).
  if (const auto read = replay.replayJournal(*text);
      read.damage && !keepCopyOnce(journal, *text, read.damageEnd, false)) {
    storeLog().write(OSLogType::error,
                     "damaged lines of the store's journal could not be kept: not compacted");
    return;
  }
  const std::string compacted = keptFileText(replay.lastId(), replay.transactions());
  if (!FileIO::makeDirectories(folderOf(kept), 0700, true) ||
      !FileIO::writeFileAtomically(kept, compacted, 0600)) {
    storeLog().write(OSLogType::error, "could not compact the store's transactions");
    return;
  }
  keptBytesCount().fetch_add(compacted.size(), std::memory_order_relaxed);
  if (stopsAfter(2)) return;
  // 3. Once the new kept file is on storage, the journal set aside goes.
  FileIO::flushPendingSyncs();
  ::unlink(setAside.c_str());
}

void Store::Impl::keepLaterLocked() {
  // A forked copy has no store thread: it appends its own finishes where it makes them.
  if (forked()) {
    keepPendingNowLocked();
    return;
  }
  if (keepQueued) return;
  keepQueued = true;
  registerExitHandler();
  chargeLaterLocked([this] { keepNow(); });
}

void Store::Impl::registerExitHandler() {
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(&Store::Impl::keepPendingAtExit); });
}

std::unique_lock<std::mutex> Store::Impl::takeChargeTurn() {
  std::unique_lock<std::mutex> turn(chargeMutex, std::try_to_lock);
  if (turn.owns_lock()) return turn;
  ++chargeWaiters;
  turn.lock();
  --chargeWaiters;
  return turn;
}

void Store::Impl::keepNow() {
  std::string path;
  std::string lines;
  std::size_t count = 0;
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (!keepQueued) return;  // appended meanwhile by configure or shutdown
    keepQueued = false;
    finishesBeingKept.insert(finishesBeingKept.end(), finishesToKeep.begin(), finishesToKeep.end());
    finishesToKeep.clear();
    path = finishesPath;
    for (const auto id : finishesBeingKept) lines += journalFinishLine(id);
    count = finishesBeingKept.size();
    waitWhileKeptWritesHeld(lock);
  }
  const bool kept = appendToJournal(path, lines, count);
  std::lock_guard<std::mutex> lock(mutex);
  // Only this thread adds to finishesBeingKept: what it holds now was appended, by this thread or
  // by keepPendingNowLocked meanwhile. Unkept, they go with the next append.
  if (kept) finishesBeingKept.clear();
  compactWhenDueLocked();
}

void Store::Impl::waitWhileKeptWritesHeld(std::unique_lock<std::mutex>& lock) {
  if (!holdKeptWrites) return;
  ++heldKeptWrites;
  keptWriteHold.wait(lock, [this] { return !holdKeptWrites; });
  --heldKeptWrites;
}

void Store::Impl::keepPendingNowLocked() {
  if (finishesToKeep.empty() && finishesBeingKept.empty()) return;
  keepQueued = false;
  std::string lines;
  for (const auto id : finishesBeingKept) lines += journalFinishLine(id);
  for (const auto id : finishesToKeep) lines += journalFinishLine(id);
  if (!appendToJournal(finishesPath, lines, finishesBeingKept.size() + finishesToKeep.size()))
    return;
  finishesBeingKept.clear();
  finishesToKeep.clear();
}

void Store::Impl::keepPendingAtExit() {
  auto& impl = StoreAccess::impl();
  // Before any lock: a forked copy inherits this handler but not the store's thread, and the
  // finishes that thread had queued are the other process's; the copy takes no payment.
  if (impl.forked()) return;
  {
    // A charge under way gives its turn up only once its line is appended and it is listed: the
    // store's lock alone would not wait for it, as a charge gives that lock back for its files.
    const auto charging = impl.takeChargeTurn();
    std::lock_guard<std::mutex> lock(impl.mutex);
    impl.keepPendingNowLocked();
  }
  impl.exiting = true;
  { std::lock_guard<std::mutex> compacting(impl.compactMutex); }
  { std::lock_guard<std::mutex> writing(impl.receiptFileMutex); }
  // Whichever of this handler and the I/O thread's own ran first: what the store wrote is synced.
  FileIO::flushPendingSyncs();
}

// ---------------------------------------------------------------------------------------------
// The receipt

void Store::Impl::receiptChangeLocked(std::uint64_t id, std::optional<std::string> record) {
  if (forked()) return;
  const auto kept = receipt;
  {
    std::lock_guard<std::mutex> lock(kept->mutex);
    kept->changes.emplace_back(id, std::move(record));
    ++kept->requested;
    if (std::exchange(kept->writeQueued, true)) return;
  }
  chargeLaterLocked([this, kept] {
    std::uint64_t ticket = 0;
    {
      std::lock_guard<std::mutex> lock(kept->mutex);
      kept->writeQueued = false;
      ticket = kept->requested;
    }
    writeReceiptUpTo(kept, ticket);
  });
}

std::uint64_t Store::Impl::receiptTicketLocked() {
  std::lock_guard<std::mutex> lock(receipt->mutex);
  return receipt->requested;
}

void Store::Impl::afterReceiptLocked(std::function<void()> then) {
  if (forked()) {
    then();
    return;
  }
  std::lock_guard<std::mutex> lock(receipt->mutex);
  if (receipt->done >= receipt->requested && receipt->waiting.empty()) {
    then();
    return;
  }
  receipt->waiting.emplace_back(receipt->requested, std::move(then));
}

namespace {

// The receipt file's text: the records, in charge order.
std::string receiptText(const std::map<std::uint64_t, std::string>& records) {
  std::string text = "[";
  for (const auto& [id, record] : records) {
    if (text.size() > 1) text += ',';
    text += record;
  }
  return text + ']';
}

// The records the receipt lists: an array is read whole; any other text record by record, each of
// the writer's form ({"payload": ..., "signature": ...}) on its own, up to the list's end.
struct ReceiptRead {
  std::vector<nlohmann::json> records;
  std::size_t lost = 0;  // records that did not read
  bool whole = false;    // one array
};

ReceiptRead readReceiptText(std::string_view text) {
  ReceiptRead read;
  auto document = JSONText::parse(text);
  if (document.is_array()) {
    read.whole = true;
    for (auto& record : document) read.records.push_back(std::move(record));
    return read;
  }
  const auto starts = entryStarts(text, {kRecordStart});
  const auto bracket = text.substr(0, starts.empty() ? text.size() : starts.front()).find('[');
  const std::size_t listAt = bracket == std::string_view::npos ? 0 : bracket + 1;
  read.lost = readListEntries(text, listAt, starts, 0, [&](std::string_view entry) {
    auto record = JSONText::parse(entry);
    if (!record.is_object()) return false;
    read.records.push_back(std::move(record));
    return true;
  });
  return read;
}

// Writes the receipt whole, with the live records alone. False when it could not be written.
bool writeWholeReceipt(Receipt& kept) {
  const std::string text = receiptText(kept.records);
  FileIO::makeDirectories(folderOf(kept.path), 0700);
  if (!FileIO::writeFileAtomically(kept.path, text, 0600)) return false;
  kept.listed = kept.records.size();
  kept.size = text.size();
  return true;
}

}  // namespace

void Store::Impl::writeReceiptUpTo(const std::shared_ptr<Receipt>& kept, std::uint64_t ticket) {
  std::unique_lock<std::mutex> lock(kept->mutex);
  while (kept->done < ticket) {
    if (kept->writing) {
      ++receiptWaiters;
      kept->written.wait(lock);
      --receiptWaiters;
      continue;
    }
    kept->writing = true;
    std::vector<std::pair<std::uint64_t, std::optional<std::string>>> changes;
    changes.swap(kept->changes);
    const std::uint64_t target = kept->requested;
    lock.unlock();
    applyReceiptChanges(*kept, std::move(changes));
    lock.lock();
    kept->writing = false;
    kept->done = std::max(kept->done, target);
    while (!kept->waiting.empty() && kept->waiting.front().first <= kept->done) {
      auto then = std::move(kept->waiting.front().second);
      kept->waiting.pop_front();
      then();
    }
    kept->written.notify_all();
  }
}

void Store::Impl::applyReceiptChanges(
    Receipt& kept, std::vector<std::pair<std::uint64_t, std::optional<std::string>>> changes) {
  std::string added;  // the new records, each after a comma
  std::size_t addedCount = 0;
  for (auto& [id, record] : changes) {
    if (record) {
      added += ',' + *record;
      ++addedCount;
      kept.records.insert_or_assign(id, std::move(*record));
    } else {
      kept.records.erase(id);
    }
  }
  // Written whole once the stale records are as many as the live ones (a receipt that lists only
  // finished ones becomes empty); else a charge's records are added at the end, and a finish
  // leaves the file as it is.
  const std::size_t listed = kept.listed + addedCount;
  const std::size_t live = kept.records.size();
  const bool whole = listed > live && listed - live >= live;
  if (!whole && addedCount == 0) return;
  {
    std::unique_lock<std::mutex> hold(receiptHoldMutex);
    if (holdReceipt) {
      ++heldReceiptWrites;
      receiptHold.wait(hold, [this] { return !holdReceipt; });
      --heldReceiptWrites;
    }
  }
  std::lock_guard<std::mutex> file(receiptFileMutex);
  std::error_code ec;
  const bool skipped = kept.retired || exiting ||
                       // Stale records in a receipt that is not there (removed under the app)
                       // leave it so.
                       (addedCount == 0 && !std::filesystem::exists(kept.path, ec));
  // The new records in place of the closing bracket; the receipt written whole when that is due,
  // or when the file is not as this writer left it (removed or replaced under the app).
  const bool firstListed = kept.listed == 0;
  const bool appended = !skipped && !whole && kept.size && *kept.size >= 2 &&
                        FileIO::overwriteTail(kept.path, *kept.size, *kept.size - 1,
                                              (firstListed ? added.substr(1) : added) + "]");
  if (appended) {
    *kept.size += added.size() - (firstListed ? 1 : 0);
    kept.listed = listed;
  } else if (!skipped && !writeWholeReceipt(kept)) {
    kept.size.reset();
    storeLog().write(OSLogType::error, "could not write the app receipt");
  }
}

// ---------------------------------------------------------------------------------------------
// The fork

void Store::Impl::forkPrepare() {
  auto& impl = StoreAccess::impl();
  impl.chargeMutex.lock();
  impl.mutex.lock();
  impl.fileMutex.lock();
  SKPaymentTransaction::Access::stateMutex().lock();
}

void Store::Impl::forkParent() {
  auto& impl = StoreAccess::impl();
  SKPaymentTransaction::Access::stateMutex().unlock();
  impl.fileMutex.unlock();
  impl.mutex.unlock();
  impl.chargeMutex.unlock();
}

void Store::Impl::forkChild() {
  // The copy's only thread, with the locks of forkPrepare held. The store's thread, the stream
  // threads and the waits on them are the other process's: what they use is kept, never
  // destroyed (a condition still waited on there cannot be destroyed here), and this process
  // goes on without them.
  auto& impl = StoreAccess::impl();
  impl.inherited.push_back(std::move(impl.charger));
  for (auto& [worker, handler] : impl.updateHandlers) {
    impl.inherited.push_back(std::move(worker));
    impl.inherited.push_back(std::move(handler));
  }
  for (auto& [worker, handler] : impl.storefrontHandlers) {
    impl.inherited.push_back(std::move(worker));
    impl.inherited.push_back(std::move(handler));
  }
  impl.updateHandlers.clear();
  impl.storefrontHandlers.clear();
  impl.inherited.push_back(std::move(impl.idle));
  impl.idle = std::make_shared<IdleTracker>();
  // The appends the other process's thread had queued or begun are its own to make; the finishes
  // they hold go with this copy's first own finish too (a finish appended twice changes nothing),
  // so that the journal shows what this copy knows when it ends.
  impl.keepQueued = false;
  impl.holdKeptWrites = false;
  impl.heldKeptWrites = 0;
  impl.compactQueued = false;
  // Never destroyed: the other process's threads may have held or waited on them at the fork.
  new (&impl.keptWriteHold) std::condition_variable();
  new (&impl.compactMutex) std::mutex();
  new (&impl.receiptFileMutex) std::mutex();
  new (&impl.receiptHoldMutex) std::mutex();
  new (&impl.receiptHold) std::condition_variable();
  impl.holdReceipt = false;
  impl.heldReceiptWrites = 0;
  SKPaymentTransaction::Access::stateMutex().unlock();
  impl.fileMutex.unlock();
  impl.mutex.unlock();
  impl.chargeMutex.unlock();
}

bool Store::Impl::refusesPaymentLocked() const {
  if (!forked()) return false;
  storeLog().write(OSLogType::error,
                   "payment refused: this process is a forked copy of the one that opened the "
                   "store; it has no store thread, and shares that process's kept transactions");
  return true;
}

Error Store::Impl::forkedPaymentError(const char* domain) {
  return Error{domain, 0, "The store takes no payment in a forked copy of the app's process."};
}

void Store::Impl::sweepTemporaryCopiesLocked() const {
  FileIO::removeStaleTemporaryCopies(keptFilePath());
  FileIO::removeStaleTemporaryCopies(receiptFilePath());
  if (settings.recordsDirectory.empty()) return;
  // A record's copy is "." + "<id>.json" + a temporary suffix: swept as a copy of that record.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(settings.recordsDirectory, ec)) {
    const std::string name = entry.path().filename().string();
    const auto end = name.find(".json.");
    if (name.size() < 2 || name[0] != '.' || end == std::string::npos) continue;
    FileIO::removeStaleTemporaryCopies(
        FileIO::joinPath(settings.recordsDirectory, name.substr(1, end + 4)));
  }
}

std::optional<StoreTransaction> Store::Impl::charge(
    std::unique_lock<std::mutex>& lock, const std::string& productId, const std::string& username,
    const std::optional<std::string>& token, std::optional<VerificationErrorKind> verificationError,
    bool external) {
  if (refusesPaymentLocked()) return std::nullopt;
  // One charge at a time, taken before `mutex` (the lock order): an opening of the store waits
  // for it, so the transaction is listed in the opening it was kept for.
  lock.unlock();
  const auto charging = takeChargeTurn();
  registerExitHandler();
  lock.lock();
  const auto wall = Clock::current()->wallNow();
  const std::int64_t nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  // Wall-clock milliseconds times 1000 keep ids of different app roots apart; the persisted last
  // id keeps them increasing on one app root even when the clock stands still or goes back.
  std::uint64_t candidate = nowMs > 0 ? static_cast<std::uint64_t>(nowMs) * 1000 : 1;
  lastId = std::max(candidate, lastId + 1);

  StoreTransaction t;
  t.id = lastId;
  t.productId = productId;
  t.applicationUsername = username;
  t.appAccountToken = token;
  t.storefront = storefront.value_or("");
  t.purchaseDateMs = nowMs;
  t.external = external;
  t.verificationError = verificationError;
  const std::optional<CatalogueProduct> product =
      productLocked(productId) ? std::optional<CatalogueProduct>(*productLocked(productId))
                               : std::nullopt;
  const auto key = signingKey;
  const std::string records = settings.recordsDirectory;
  const std::string journal = journalPathFor(keptFilePath());

  // The device keeps the transaction before the charge becomes known to the store's servers (the
  // signed record): a process killed in between leaves a kept transaction whose charge the store
  // completes when it opens next, never a charge that the device forgot. One it cannot keep is
  // not charged. The files are written with `mutex` given back.
  lock.unlock();
  std::optional<std::string> record;
  const bool kept = appendToJournal(journal, journalAddLine(t), 1);
  if (kept) {
    if (auto signedOne = signedRecord(t, key.get(), product ? &*product : nullptr)) {
      writeRecord(records, t, *signedOne);
      record = JSONText::dump(*signedOne);
    }
  }
  lock.lock();
  if (!kept) {
    storeLog().write(OSLogType::error, "payment failed: the transaction could not be kept");
    return std::nullopt;
  }
  unfinished.push_back(t);
  charged.push_back(t);
  if (record) receiptChangeLocked(t.id, std::move(record));
  compactWhenDueLocked();
  return t;
}

void Store::Impl::completeChargesLocked() {
  // A new receipt for this opening; a write of the earlier one still to come is dropped.
  {
    std::lock_guard<std::mutex> file(receiptFileMutex);
    receipt->retired = true;
  }
  receipt = std::make_shared<Receipt>();
  receipt->path = receiptFilePath();
  if (!signingKey || forked()) return;
  // The records the receipt lists, in its order.
  std::vector<std::pair<std::string, nlohmann::json>> listed;
  std::map<std::string, const nlohmann::json*> listedById;
  const auto existing = FileIO::readFile(receipt->path);
  bool readable = !existing;  // a file that does not read (a write cut short) is written again
  if (existing) {
    auto read = readReceiptText(*existing);
    readable = read.whole;
    for (auto& record : read.records) {
      auto payload = record.is_object() ? textField(record, "payload") : std::nullopt;
      auto fields = payload ? JSONText::parse(*payload) : nlohmann::json();
      auto id = fields.is_object() ? textField(fields, "transactionId") : std::nullopt;
      listed.emplace_back(id.value_or(""), std::move(record));
    }
    if (!read.whole && !existing->empty()) {
      storeLog().write(OSLogType::error,
                       "damaged app receipt: " + std::to_string(read.records.size()) +
                           " records read, " + std::to_string(read.lost) +
                           " did not read; it is written again");
    }
  }
  for (const auto& [id, record] : listed) listedById.emplace(id, &record);
  const bool keepsRecords = !settings.recordsDirectory.empty();
  std::vector<std::string> lists;  // what the receipt lists from now on, in order
  for (const auto& t : unfinished) {
    if (t.verificationError) continue;
    const std::string id = std::to_string(t.id);
    std::optional<nlohmann::json> record;
    if (keepsRecords) {
      if (auto bytes =
              FileIO::readFile(FileIO::joinPath(settings.recordsDirectory, id + ".json"))) {
        auto kept = JSONText::parse(*bytes);
        if (kept.is_object() && textField(kept, "payload") && textField(kept, "signature"))
          record = std::move(kept);
      }
    }
    const auto inReceipt = listedById.find(id);
    if (!record && (inReceipt == listedById.end() || keepsRecords)) {
      record = signedRecord(t, signingKey.get(), productLocked(t.productId));
      if (!record) continue;
      writeRecord(settings.recordsDirectory, t, *record);
    }
    receipt->records.emplace(
        t.id, JSONText::dump(inReceipt != listedById.end() ? *inReceipt->second : *record));
    lists.push_back(id);
  }
  // The file as read is this opening's to add to, when this store's writer could have left it so.
  if (existing && !existing->empty() && existing->back() == ']' &&
      (!listed.empty() || *existing == "[]")) {
    receipt->size = existing->size();
    receipt->listed = listed.size();
  }
  // The file is written at once when it misses a transaction (a charge to complete before the app
  // hears of it again); else by the store's thread when the transactions it lists for nothing
  // (finished since, or before this store kept the receipt to the unfinished ones) are as many as
  // the live ones, which no one waits for.
  const bool missesOne = std::any_of(
      lists.begin(), lists.end(), [&](const std::string& id) { return listedById.count(id) == 0; });
  if (readable && !missesOne) {
    // A change of nothing: the write it queues finds the stale records due.
    const std::size_t stale = listed.size() - lists.size();
    if (stale > 0 && stale >= lists.size()) receiptChangeLocked(0, std::nullopt);
    return;
  }
  if (!writeWholeReceipt(*receipt))
    storeLog().write(OSLogType::error, "could not write the app receipt");
}

bool Store::Impl::finishLocked(std::uint64_t id) {
  pendingUpdates.eraseAll(id);
  if (!unfinished.eraseFirst(id)) return false;
  receiptChangeLocked(id, std::nullopt);
  const std::string journal = journalPathFor(keptFilePath());
  if (journal != finishesPath) {
    keepPendingNowLocked();  // the finishes of another app root go there first
    finishesPath = journal;
  }
  finishesToKeep.push_back(id);
  keepLaterLocked();
  return true;
}

void Store::Impl::setStorefrontLocked(const std::string& countryCode, bool always) {
  auto changed = countryCode.empty() ? std::nullopt : std::optional<std::string>(countryCode);
  if (changed == storefront && !always) return;
  storefront = changed;
  MainQueue::shared().async([] {
    auto& impl = StoreAccess::impl();
    for (const auto& observer : impl.liveObservers()) {
      observer->paymentQueueDidChangeStorefront(SKPaymentQueue::defaultQueue());
    }
  });
  if (!storefront) return;
  storefrontHandlers.erase(std::remove_if(storefrontHandlers.begin(), storefrontHandlers.end(),
                                          [](const auto& entry) { return entry.first->stopped(); }),
                           storefrontHandlers.end());
  Storefront value{*storefront, *storefront};
  for (const auto& [worker, handler] : storefrontHandlers) {
    worker->push([handler = handler, value] { (*handler)(value); });
  }
}

void Store::Impl::publishUpdateLocked(const StoreTransaction& transaction) {
  updateHandlers.erase(std::remove_if(updateHandlers.begin(), updateHandlers.end(),
                                      [](const auto& entry) { return entry.first->stopped(); }),
                       updateHandlers.end());
  if (updateHandlers.empty()) {
    pendingUpdates.push_back(transaction.id);
    return;
  }
  // Handed to the streams once the receipt lists the transaction.
  afterReceiptLocked([handlers = updateHandlers, result = toVerificationResult(transaction)] {
    for (const auto& [worker, handler] : handlers) {
      worker->push([handler = handler, result] { (*handler)(result); });
    }
  });
}

std::shared_ptr<SKPaymentTransaction> Store::Impl::viewForLocked(const StoreTransaction& t) {
  const auto known = viewById.find(t.id);
  if (known != viewById.end()) return known->second;
  auto view =
      std::make_shared<SKPaymentTransaction>(SKPayment{t.productId, t.applicationUsername, 1});
  queue.push_back(view);
  linkViewLocked(view, t.id);
  return view;
}

void Store::Impl::linkViewLocked(const std::shared_ptr<SKPaymentTransaction>& view,
                                 std::uint64_t id) {
  viewIds[view.get()] = id;
  viewById[id] = view;
}

void Store::Impl::unlinkViewLocked(const SKPaymentTransaction* view) {
  const auto it = viewIds.find(view);
  if (it == viewIds.end()) return;
  const auto byId = viewById.find(it->second);
  if (byId != viewById.end() && byId->second.get() == view) viewById.erase(byId);
  viewIds.erase(it);
}

void Store::Impl::chargeLaterLocked(std::function<void()> charge) {
  if (forked()) {
    // No store thread here: the charge runs from the main queue, where chargeLocked refuses it.
    MainQueue::shared().async(std::move(charge));
    return;
  }
  if (!charger || charger->stopped()) {
    charger = std::make_shared<StreamWorker>(idle);
    charger->start();
  }
  charger->push(std::move(charge));
}

std::vector<std::shared_ptr<SKPaymentTransactionObserver>> Store::Impl::liveObservers() {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<std::shared_ptr<SKPaymentTransactionObserver>> live;
  for (const auto& weak : observers) {
    if (auto observer = weak.lock()) live.push_back(std::move(observer));
  }
  return live;
}

void Store::Impl::post(std::vector<ViewUpdate> updates,
                       std::shared_ptr<SKPaymentTransactionObserver> only) {
  afterReceiptLocked([updates = std::move(updates), only = std::move(only)] {
    MainQueue::shared().async([updates, only] { StoreAccess::impl().deliverNow(updates, only); });
  });
}

namespace {

// One main-queue task of a sliced hand-over: makes the views of the backlog from `next` on and
// delivers them until kMaxSlice went out or the task ran for kSliceBudget, then posts itself
// again for the rest.
void deliverSlices(std::shared_ptr<const std::vector<StoreTransaction>> backlog, std::size_t next,
                   std::shared_ptr<SKPaymentTransactionObserver> only) {
  auto& impl = StoreAccess::impl();
  const auto clock = Clock::current();
  const auto start = clock->now();
  const std::size_t end = std::min(backlog->size(), next + StoreAccess::Engine::kMaxSlice);
  // Small steps within the slice, so that the time budget is looked at between them.
  constexpr std::size_t kStep = 4;
  while (next < end) {
    const std::size_t stepEnd = std::min(end, next + kStep);
    std::vector<ViewUpdate> updates;
    {
      std::lock_guard<std::mutex> lock(impl.mutex);
      for (; next < stepEnd; ++next) {
        const StoreTransaction& t = (*backlog)[next];
        // Finished since the backlog was taken: no view of it, nothing to hand over.
        if (impl.unfinished.find(t.id) == nullptr) continue;
        updates.push_back(ViewUpdate{impl.viewForLocked(t), SKPaymentTransactionState::purchased,
                                     std::to_string(t.id), std::nullopt});
      }
    }
    if (!updates.empty()) impl.deliverNow(updates, only);
    if (clock->now() - start >= StoreAccess::Engine::kSliceBudget) break;
  }
  if (next >= backlog->size()) return;
  MainQueue::shared().async([backlog = std::move(backlog), next, only = std::move(only)] {
    deliverSlices(backlog, next, only);
  });
}

}  // namespace

void Store::Impl::postInSlices(std::vector<StoreTransaction> backlog,
                               std::shared_ptr<SKPaymentTransactionObserver> only) {
  auto shared = std::make_shared<const std::vector<StoreTransaction>>(std::move(backlog));
  // After the receipt lists them (a transaction charged a moment ago may not be written yet).
  afterReceiptLocked([shared, only = std::move(only)] {
    MainQueue::shared().async([shared, only] { deliverSlices(shared, 0, only); });
  });
}

void Store::Impl::deliverNow(const std::vector<ViewUpdate>& updates,
                             const std::shared_ptr<SKPaymentTransactionObserver>& only) {
  std::vector<std::shared_ptr<SKPaymentTransaction>> views;
  for (const auto& update : updates) {
    SKPaymentTransaction::Access::apply(update);
    views.push_back(update.view);
  }
  auto targets =
      only ? std::vector<std::shared_ptr<SKPaymentTransactionObserver>>{only} : liveObservers();
  for (const auto& observer : targets) {
    observer->paymentQueueUpdatedTransactions(SKPaymentQueue::defaultQueue(), views);
  }
}

// ---------------------------------------------------------------------------------------------
// Store

Store::Store() : impl_(std::make_unique<Impl>()) {}

Store& Store::shared() {
  // Never destroyed: stream threads may still reach it.
  static Store* store = [] {
    auto* made = new Store();
    ::pthread_atfork(&Impl::forkPrepare, &Impl::forkParent, &Impl::forkChild);
    return made;
  }();
  return *store;
}

void Store::configure(Settings settings) {
  // After a charge under way, which lists its transaction in the opening it was kept for.
  const auto charging = impl_->takeChargeTurn();
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->loadLocked(std::move(settings), true);
}

void Store::shutdown() {
  // Payments already queued are charged and kept first (their deliveries still reach the main
  // queue): a payment the store accepted is never dropped half-way. What they queue in turn (the
  // receipt's write, a compaction) starts a store thread again, which goes the same way.
  {
    std::lock_guard<std::mutex> hold(impl_->receiptHoldMutex);
    impl_->holdReceipt = false;
  }
  impl_->receiptHold.notify_all();
  for (;;) {
    std::shared_ptr<StreamWorker> charger;
    {
      std::lock_guard<std::mutex> lock(impl_->mutex);
      charger = std::move(impl_->charger);
      impl_->holdKeptWrites = false;
    }
    impl_->keptWriteHold.notify_all();
    if (!charger) break;
    charger->stop(true);
  }
  std::vector<std::shared_ptr<StreamWorker>> workers;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto& entry : impl_->updateHandlers) workers.push_back(entry.first);
    for (auto& entry : impl_->storefrontHandlers) workers.push_back(entry.first);
    impl_->updateHandlers.clear();
    impl_->storefrontHandlers.clear();
    impl_->observers.clear();
    impl_->delegate.reset();
  }
  for (auto& worker : workers) worker->stop();
  TaskPool::shutdown();
}

bool Store::waitUntilIdle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Stream handlers may start pool tasks and pool tasks may feed streams: idle is both at once.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    if (!TaskPool::waitUntilIdle(left)) return false;
    if (!impl_->idle->waitIdle(deadline)) return false;
    if (TaskPool::waitUntilIdle(std::chrono::milliseconds(0)) &&
        impl_->idle->waitIdle(std::chrono::steady_clock::now())) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

StoreScripting::StoreScripting(Store& store) : store_(&store) {}

void StoreScripting::scriptNextPurchase(PurchaseScript script) {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.ensureConfiguredLocked();
  impl.scripts.push_back(std::move(script));
}

void StoreScripting::failNextLookups(int count, Error error) {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.ensureConfiguredLocked();
  impl.failingLookups = std::max(0, count);
  impl.lookupError = std::move(error);
}

namespace {

// The oldest purchase waiting for approval, taken off the list (`mutex` held).
std::optional<DeferredPurchase> takeOldestDeferredLocked(StoreAccess::Engine& impl) {
  impl.ensureConfiguredLocked();
  if (impl.deferred.empty()) return std::nullopt;
  DeferredPurchase waiting = std::move(impl.deferred.front());
  impl.deferred.pop_front();
  return waiting;
}

}  // namespace

void StoreScripting::approveDeferred() {
  auto& impl = StoreAccess::impl(*store_);
  std::unique_lock<std::mutex> lock(impl.mutex);
  auto taken = takeOldestDeferredLocked(impl);
  if (!taken) return;
  DeferredPurchase& waiting = *taken;
  const auto t = impl.charge(lock, waiting.productId, waiting.applicationUsername,
                             waiting.appAccountToken, std::nullopt, false);
  if (!t) {
    // Not kept, so not charged: the observer interface hears of a failed payment; the
    // asynchronous interface has no one waiting for this purchase.
    if (waiting.view) {
      impl.post({ViewUpdate{waiting.view, SKPaymentTransactionState::failed, std::nullopt,
                            skError(SKErrorCode::unknown)}});
    }
    return;
  }
  if (waiting.view) {
    impl.linkViewLocked(waiting.view, t->id);
    impl.post({ViewUpdate{waiting.view, SKPaymentTransactionState::purchased, std::to_string(t->id),
                          std::nullopt}});
  } else {
    impl.publishUpdateLocked(*t);
  }
}

void StoreScripting::declineDeferred() {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.mutex);
  const auto waiting = takeOldestDeferredLocked(impl);
  if (waiting && waiting->view) {
    impl.post({ViewUpdate{waiting->view, SKPaymentTransactionState::failed, std::nullopt,
                          skError(SKErrorCode::paymentCancelled)}});
  }
}

void StoreScripting::setStorefront(const std::string& countryCode) {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.ensureConfiguredLocked();
  impl.setStorefrontLocked(countryCode, false);
}

void StoreScripting::setCanMakePayments(bool allowed) {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.ensureConfiguredLocked();
  impl.canMakePayments = allowed;
}

StoreTransaction StoreScripting::injectExternalTransaction(const std::string& productId,
                                                           bool verified) {
  auto& impl = StoreAccess::impl(*store_);
  std::unique_lock<std::mutex> lock(impl.mutex);
  impl.ensureConfiguredLocked();
  std::optional<VerificationErrorKind> error;
  if (!verified) error = VerificationErrorKind::invalidSignature;
  const auto t = impl.charge(lock, productId, "", std::nullopt, error, true);
  if (!t) return StoreTransaction{};  // not kept: nothing charged, nothing delivered
  auto view = impl.viewForLocked(*t);
  impl.post({ViewUpdate{view, SKPaymentTransactionState::purchased, std::to_string(t->id),
                        std::nullopt}});
  impl.publishUpdateLocked(*t);
  return *t;
}

void StoreScripting::holdReceiptWrites() {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.receiptHoldMutex);
  impl.holdReceipt = true;
}

void StoreScripting::releaseReceiptWrites() {
  auto& impl = StoreAccess::impl(*store_);
  {
    std::lock_guard<std::mutex> lock(impl.receiptHoldMutex);
    impl.holdReceipt = false;
  }
  impl.receiptHold.notify_all();
}

int StoreScripting::heldReceiptWrites() const {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.receiptHoldMutex);
  return impl.heldReceiptWrites;
}

int StoreScripting::callersWaitingForReceipt() const {
  return StoreAccess::impl(*store_).receiptWaiters.load();
}

int StoreScripting::callersWaitingForCharge() const {
  return StoreAccess::impl(*store_).chargeWaiters.load();
}

void StoreScripting::compactKeptFile() { StoreAccess::impl(*store_).compact(); }

void StoreScripting::stopNextCompactionAfter(CompactionStep step) {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.compactMutex);
  impl.stopCompactionAfter = static_cast<int>(step);
}

std::uint64_t StoreScripting::keptBytesWritten() {
  return keptBytesCount().load(std::memory_order_relaxed);
}

std::size_t StoreScripting::queueIndexSize() const {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.mutex);
  return std::max({impl.queue.size(), impl.viewIds.size(), impl.viewById.size()});
}

void StoreScripting::holdKeptFileWrites() {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.holdKeptWrites = true;
}

void StoreScripting::releaseKeptFileWrites() {
  auto& impl = StoreAccess::impl(*store_);
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    impl.holdKeptWrites = false;
  }
  impl.keptWriteHold.notify_all();
}

std::uint64_t StoreScripting::transactionsVisited() {
  return visitedCount().load(std::memory_order_relaxed);
}

int StoreScripting::heldKeptFileWrites() const {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.mutex);
  return impl.heldKeptWrites;
}

std::vector<CatalogueProduct> Store::catalogue() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ensureConfiguredLocked();
  return impl_->catalogue;
}

std::optional<std::string> Store::storefront() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ensureConfiguredLocked();
  return impl_->storefront;
}

bool Store::canMakePayments() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ensureConfiguredLocked();
  return impl_->canMakePayments;
}

std::vector<StoreTransaction> Store::unfinishedTransactions() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ensureConfiguredLocked();
  return impl_->unfinished.copy();
}

std::vector<StoreTransaction> Store::chargedTransactions() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ensureConfiguredLocked();
  return impl_->charged;
}

std::string Store::receiptPath() { return receiptFilePath(); }

std::string Store::keptTransactionsPath() { return keptFilePath(); }

}  // namespace VeskPlatform::StoreKit
