// The states of a restore's items, the home test of its targets and its space needs.
#include "restore/restore_preview.h"

#include "restore/own_settings.h"

#include "archive/box_codec.h"
#include "archive/reg_entry.h"
#include "common/env_path.h"
#include "common/fd_io.h"
#include "common/util.h"
#include "platform/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sb {

namespace {

// Rows are picked by the enum's integer value, so their order must stay Create, Replace, Keep, and
// each new state needs a row here.
constexpr RestoreStateWords kWords[] = {
    {"Create", "Would create", "created", ""},
    {"Replace", "Would replace", "replaced", " (content differs)"},
    {"Keep", "Would keep", "kept", " (same content)"},
};

} // namespace

const RestoreStateWords& restoreStateWords(RestoreState state) {
    return kWords[static_cast<int>(state)];
}

RestoreState fileRestoreState(ArchiveReader& archive, const x::archive_fileinfo& record, const fs::path& target,
                              std::stop_token stop) {
    struct stat st {};
    // stat follows links, so a link is judged by the file it leads to. errno is passed on only
    // when stat failed.
    const bool present = ::stat(target.c_str(), &st) == 0;
    return fileRestoreState(archive, record, target, present ? &st : nullptr, present ? 0 : errno, stop);
}

RestoreState fileRestoreState(ArchiveReader& archive, const x::archive_fileinfo& record, const fs::path& target,
                              const struct stat* seen, int error, std::stop_token stop) {
    // ENOENT or ENOTDIR mean nothing is at target (a missing folder on the way, or a file where a
    // folder would be). Any other failure, such as EACCES, counts as Replace because something may
    // be there.
    if (seen == nullptr)
        return error == ENOENT || error == ENOTDIR ? RestoreState::Create : RestoreState::Replace;
    const struct stat& st = *seen;
    // A different size or a non-regular file decides Replace without opening anything, so only
    // files of the stored size are ever read.
    if (!S_ISREG(st.st_mode) || st.st_size != record.size)
        return RestoreState::Replace;
    // O_NONBLOCK keeps open from waiting should the path no longer be a regular file by the time
    // it is opened.
    const UniqueFd fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        return RestoreState::Replace;
    bool same = true;
    std::int64_t offset = 0;
    std::vector<std::uint8_t> current;
    // Each box is decoded and compared with the same byte range of the file, and returning false
    // ends the visit. Example: record.size 10 with boxes decoding to 6 and 4 bytes compares [0,6)
    // then [6,10), offset ends at 10, and the result is Keep.
    archive.visitBoxes(ArchiveReader::kFileBox, record.id, [&](const SharedBytes& box) {
        if (stop.stop_requested()) {
            same = false;
            return false;
        }
        const SharedBytes chunk = decodeBox(box);
        // A chunk reaching past the recorded size means the stored content is longer than its row,
        // which counts as a difference and stops before reading further.
        if (offset + static_cast<std::int64_t>(chunk.size()) > record.size) {
            same = false;
            return false;
        }
        current.resize(chunk.size());
        // A failed read, for instance when the file shrank after stat, counts as a difference.
        same = readAllAt(fd.get(), current.data(), chunk.size(), offset) &&
               std::memcmp(current.data(), chunk.data(), chunk.size()) == 0;
        offset += static_cast<std::int64_t>(chunk.size());
        return same;
    });
    // Stored content shorter than its row says cannot be restored as it is, so it is not the same either.
    return same && offset == record.size ? RestoreState::Keep : RestoreState::Replace;
}

RestoreState regRestoreState(ArchiveReader& archive, const x::archive_reginfo& record) {
    RegKey key;
    // Any failure to open the key, not only its absence, gives Create.
    if (regOpenKey(static_cast<HKEY>(record.root_key), record.path_name, key.put()) != ERROR_SUCCESS)
        return RestoreState::Create;
    bool same = true;
    archive.readRegValues(record.id, [&](const SharedBytes& bytes) {
        // The visit cannot be stopped from the callback, so values after the first mismatch are
        // skipped here.
        if (!same)
            return;
        const RegValueRecord value = RegValueRecord::fromBytes(bytes);
        std::uint32_t type = 0;
        std::vector<std::uint8_t> data;
        // A value that is missing, of another type or with other bytes gives Replace. The empty
        // check keeps memcmp away from the pointers of empty data.
        same = regQueryValue(key.get(), value.name(), &type, &data) == ERROR_SUCCESS && type == value.type() &&
               data.size() == value.dataSize() &&
               (data.empty() || std::memcmp(data.data(), value.data(), data.size()) == 0);
    });
    return same ? RestoreState::Keep : RestoreState::Replace;
}

std::vector<fs::path> homeFolders() {
    std::vector<fs::path> homes;
    auto add = [&homes](const std::string& folder) {
        // Normalising drops "." and ".." so outsideHome compares like with like, and relative
        // values are ignored.
        const fs::path path = fs::path(folder).lexically_normal();
        if (path.is_absolute())
            homes.push_back(path);
    };
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        add(home);
    for (const char* name : {"USERPROFILE", "APPDATA", "LOCALAPPDATA"})
        if (const auto value = envValue(name))
            add(*value);
    return homes;
}

bool outsideHome(const fs::path& target, const std::vector<fs::path>& homes) {
    const fs::path normal = target.lexically_normal();
    for (const fs::path& home : homes)
        if (startsWithFolder(normal, home))
            return false;
    return true;
}

void SpaceNeeds::add(const fs::path& target, std::uint64_t bytes) {
    m_total += bytes;
    fs::path folder = target.parent_path();
    dev_t device = 0;
    // A run of targets in one folder costs one stat: the cached device of the last folder is
    // reused.
    if (!m_lastFolder.empty() && folder.native() == m_lastFolder.native()) {
        device = m_lastDevice;
    } else {
        struct stat st {};
        // Walks up to the nearest existing folder, since the target's folders may not exist yet.
        // Example: for /home/u/new/a/b with only /home/u present, /home/u/new/a and /home/u/new
        // fail, then /home/u succeeds.
        while (::stat(folder.c_str(), &st) != 0 && folder != folder.parent_path())
            folder = folder.parent_path();
        device = st.st_dev;
        // The cache key is the target's own parent, not the ancestor found, so the next call's
        // comparison matches it.
        m_lastFolder = target.parent_path();
        m_lastDevice = device;
        // Free space is measured once per file system, when it is first seen.
        if (!m_needs.count(device)) {
            Need& need = m_needs[device];
            need.folder = folder;
            struct statvfs vfs {};
            // Blocks free to unprivileged users times the fragment size, e.g. 1000 × 4096 =
            // 4,096,000 bytes. A failed statvfs gives 0, so any need there fails fits().
            need.available = ::statvfs(folder.c_str(), &vfs) == 0
                                 ? static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize)
                                 : 0;
            // The map orders by device number, so m_order keeps the first-seen order for needs().
            m_order.push_back(device);
        }
    }
    m_needs[device].needed += bytes;
}

std::vector<SpaceNeeds::Need> SpaceNeeds::needs() const {
    std::vector<Need> out;
    for (dev_t device : m_order)
        out.push_back(m_needs.at(device));
    return out;
}

bool SpaceNeeds::fits() const {
    for (const auto& [device, need] : m_needs)
        if (need.needed > need.available)
            return false;
    return true;
}

std::string bytesText(std::uint64_t bytes) {
    const std::string exact = group_digits(bytes) + (bytes == 1 ? " byte" : " bytes");
    // Below 1024 only the exact form is given, e.g. 1023 gives "1,023 bytes".
    return bytes < 1024 ? exact : humanSize(bytes) + " (" + exact + ")";
}

} // namespace sb
