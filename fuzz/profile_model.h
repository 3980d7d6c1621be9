#pragma once
// A second reading of the settings-file rules, kept as plain as can be, for the fuzzer to
// hold the reader to: it looks a key up by walking the lines of the text once per call.
#include <optional>
#include <string>
#include <string_view>

namespace fuzz {

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }

inline std::string_view Trimmed(std::string_view text) {
  std::size_t first = 0;
  while (first < text.size() && IsBlank(text[first])) ++first;
  std::size_t end = text.size();
  while (end > first && IsBlank(text[end - 1])) --end;
  return text.substr(first, end - first);
}

inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The name a section line opens: up to the first ']', or the rest of the line.
inline std::string_view SectionName(std::string_view line) {
  const std::string_view inside = line.substr(1);
  return Trimmed(inside.substr(0, inside.find(']')));
}

// The value of `key` in the first section named `section`, or nothing.
inline std::optional<std::string> ModelLookup(std::string_view text, std::string_view section,
                                              std::string_view key) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  bool inside = false;  // in the first section of the name
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trimmed(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      // The first section of the name has ended: a later one of the name counts for nothing.
      if (inside) return std::nullopt;
      inside = SameName(SectionName(line), section);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inside || equals == std::string_view::npos) continue;
    if (!SameName(Trimmed(line.substr(0, equals)), key)) continue;
    std::string_view value = Trimmed(line.substr(equals + 1));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace fuzz
