// The lock's record (kept codes and catalogue revision) as one line of text, for a
// firewall to keep beside its rules: nftables in its table's comment, Windows in a
// registry value.
//
//   talverin/1 r=1793736599 k=fra,sto%2Cx
//
// Only letters, digits and "-._~" stand for themselves inside a code; every other byte
// is written %XX, so no code can end a field, a list or the quoted text a firewall puts
// the line into. The line is pure ASCII and holds no blank inside a field.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/firewall_backend.h"

namespace talverin {

// The record's line, at most `maxBytes` long. When the codes do not fit, the line holds
// the revision alone, which reads back as no record: codes that are only partly kept
// could not be told from the whole. Empty and repeated codes are left out.
std::string encodeLockRecord(const LockRecord& record, std::size_t maxBytes = std::string::npos);

// The record a line holds; nullopt for anything that is not a complete record of this
// program in its canonical form (a comment written by hand, a later version, a line
// without its codes).
std::optional<LockRecord> decodeLockRecord(std::string_view line);

}  // namespace talverin
