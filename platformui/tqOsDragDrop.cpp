/*
 * Translates what a drag source offers into effects, file names and lines of text, and makes drop
 * targets through a replaceable factory. Effects arrive as a protocol word, become a set, and
 * ChooseDropEffect picks one from it by the keys held. Files come from a URI list, where an entry
 * that cannot be used is skipped without failing the rest. CreateFormDropTarget asks whichever
 * factory CreateDragDropTarget points to at that moment.
 */
#include "platformui/tqOsDragDrop.h"

#include "controls/tqFormServices.h"
#include "core/text/tqUnicode.h"

TDropEffects DropEffectsFromWord(uint32_t word) {
  TDropEffects set = 0;
  // A word of 19 (16, 2 and 1) gives the set of copy and move; the 16 is dropped.
  if (word & 1) set |= DropEffectSet(deCopy);
  if (word & 2) set |= DropEffectSet(deMove);
  if (word & 4) set |= DropEffectSet(deLink);
  return set;
}

uint32_t DropEffectToWord(int32_t effect) {
  switch (effect) {
    case deCopy: return 1;
    case deMove: return 2;
    case deLink: return 4;
    default: return 0;
  }
}

int32_t ChooseDropEffect(TDropEffects allowed, uint8_t keys) {
  // Drops the mouse buttons but keeps the logo key: Ctrl with the left button is 24 and becomes 8,
  // a copy, while Ctrl with the logo key is 9 and falls through to the default order.
  const uint8_t modifiers = keys & 15;
  const auto has = [&](int32_t e) { return (allowed & DropEffectSet(e)) != 0; };
  if (modifiers == dkCtrl && has(deCopy)) return deCopy;
  if ((modifiers == dkAlt || modifiers == (dkCtrl | dkShift)) && has(deLink)) return deLink;
  if (has(deMove)) return deMove;
  if (has(deCopy)) return deCopy;
  // Reached with an empty set too, so the result alone does not show that link is allowed.
  return deLink;
}

bool TDragData::Has(const std::string& type) {
  for (const std::string& t : Types())
    if (t == type) return true;
  return false;
}

std::vector<std::string> TFixedDragData::Types() {
  std::vector<std::string> types;
  for (const auto& [type, data] : Data_) types.push_back(type);
  return types;
}

bool TFixedDragData::Get(const std::string& type, std::string& data) {
  const auto it = Data_.find(type);
  // On failure data keeps its old content.
  if (it == Data_.end()) return false;
  data = it->second;
  return true;
}

namespace {

// The path of one URI, or false when it names no file of this machine.
bool UriToPath(const std::string& uri, std::string& path) {
  static const std::string scheme = "file://";
  if (uri.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i)
    if (char(std::tolower(static_cast<unsigned char>(uri[i]))) != scheme[i]) return false;
  const size_t slash = uri.find('/', scheme.size());
  if (slash == std::string::npos) return false;
  const std::string host = uri.substr(scheme.size(), slash - scheme.size());
  if (!host.empty() && host != "localhost") return false;
  path.clear();
  path.reserve(uri.size() - slash);
  // Each escape is exactly three characters, so the path is never longer
  // than the URI.
  for (size_t i = slash; i < uri.size(); ++i) {
    const char c = uri[i];
    // Only a literal ? or # ends the path; an escaped one is decoded further down and stays in the
    // name.
    if (c == '?' || c == '#') break;
    if (c != '%') {
      path += c;
      continue;
    }
    if (i + 2 >= uri.size()) return false;
    const int32_t hi = HexDigitValue(static_cast<unsigned char>(uri[i + 1]));
    const int32_t lo = HexDigitValue(static_cast<unsigned char>(uri[i + 2]));
    if (hi < 0 || lo < 0) return false;
    // "%41" gives 4 * 16 + 1 = 65, the letter A; the index then skips the two digits.
    path += char(hi * 16 + lo);
    i += 2;
  }
  // Checked after decoding, because "%00" brings in a zero byte that the URI text did not show.
  return path.find('\0') == std::string::npos && !path.empty() && path[0] == '/';
}

}  // namespace

std::vector<String> FilesFromUriList(const std::string& list) {
  std::vector<String> files;
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find('\n', at);
    // The last line may lack its line feed; at then passes the end and the loop stops.
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line that starts with # is a comment in a URI list.
    if (line.empty() || line[0] == '#') continue;
    std::string path;
    if (line.find('\0') != std::string::npos || !UriToPath(line, path)) continue;
    // A name that is no UTF-8 cannot be held (it would arrive empty).
    String name;
    // The converter takes its lengths as int32_t, so longer paths are left out before the casts.
    if (path.size() < 0x7FFFFFFF &&
        TryUtf8ToUnicode(reinterpret_cast<const uint8_t*>(path.data()), int32_t(path.size()), 0, int32_t(path.size()),
                         name) &&
        !name.empty())
      files.push_back(std::move(name));
  }
  return files;
}

std::vector<String> SplitDroppedText(const String& text) {
  std::vector<String> lines;
  if (text.empty() || text[0] == u'\0') return lines;
  const size_t zero = text.find(u'\0');
  const size_t end = zero == String::npos ? text.size() : zero;
  String line;
  for (size_t i = 0; i < end; ++i) {
    const char16_t c = text[i];
    if (c != u'\r' && c != u'\n') {
      line += c;
      continue;
    }
    // An empty line is added as well: "a", CR, LF, LF, "b" gives "a", "" and "b".
    lines.push_back(line);
    line.clear();
    // CR LF or LF CR ends one line.
    if (i + 1 < end && (text[i + 1] == u'\r' || text[i + 1] == u'\n') && text[i + 1] != c) ++i;
  }
  // What follows the last line end is a line too, so "a" with one LF gives "a" and "".
  lines.push_back(line);
  return lines;
}

void TDragDropTarget::Cleanup() {
  // Ends the window's registration before the base class cleans up, while the target is still
  // whole.
  Unregister();
  TRefObject::Cleanup();
}

TDragDropTarget* CreateNoDragDropTarget(TDropTargetSite*) { return nullptr; }

TCreateDragDropTarget CreateDragDropTarget = &CreateNoDragDropTarget;

TDragDropTarget* CreateFormDropTarget(TFormServices* services) {
  // Gives null for null services as well as for services that are no drop site, so neither reaches
  // the factory.
  auto* site = dynamic_cast<TDropTargetSite*>(services);
  return site && CreateDragDropTarget ? CreateDragDropTarget(site) : nullptr;
}
