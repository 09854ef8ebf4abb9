// Where the Windows back ends keep the lock's record (see core/lock_record_text.h):
// one value of the program's own registry key, HKLM\SOFTWARE\Talverin, value
// "LockRecord". Tests put a fake behind the seam.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace talverin::windows {

class LockRecordStore {
public:
    virtual ~LockRecordStore() = default;
    virtual Status write(const std::string& line) = 0;
    // nullopt when no record is stored.
    virtual Result<std::optional<std::string>> read() = 0;
    // A record that is not there is no error.
    virtual Status remove() = 0;
};

class RegistryLockRecordStore final : public LockRecordStore {
public:
    Status write(const std::string& line) override;
    Result<std::optional<std::string>> read() override;
    Status remove() override;
};

}  // namespace talverin::windows
