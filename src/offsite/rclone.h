// Copies off the machine through rclone (https://rclone.org), which reaches cloud stores, SFTP and WebDAV
// servers and encrypts through its "crypt" remotes: we only start it. rclone is always started with an argument
// vector, never through a shell, and the locations it is given come after "--", so a remote or file name is
// never read as an option. Its configuration is the user's own (rclone config; RCLONE_CONFIG names another file).
// The program is "rclone" from PATH, or the one STOWBOX_RCLONE names.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

namespace sb {

// A location rclone reaches: "REMOTE:PATH" (the remote's name, as rclone config shows it, a colon, a path on the
// remote, possibly empty). A text whose first colon comes before any "/" is a remote location, as rclone itself
// reads it; "/backups" and "./a:b" are local.
bool isRemoteLocation(const std::string& text);
// Throws std::invalid_argument when text is not a remote location, or its remote name starts with "-".
void checkRemoteLocation(const std::string& text);
// The location of a file name inside a remote folder: "offsite:" + "a.bk" gives "offsite:a.bk", "offsite:x" gives
// "offsite:x/a.bk".
std::string remoteChild(const std::string& folder, const std::string& name);

// What rclone reported when it failed.
class RcloneError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Called with the percentage done (0-100) and rclone's own progress text, its stats without the log line's date
// ("1.027 MiB / 2.861 MiB, 36%, 1.027 MiB/s, ETA 1s").
using RcloneProgress = std::function<void(int percent, const std::string& line)>;

// Copies one local file to a remote file (rclone copyto). Throws RcloneError with rclone's message when it fails
// or cannot be started, or when stop is requested (rclone is ended then).
void rcloneCopyTo(const std::string& localFile, const std::string& remoteFile, const RcloneProgress& progress = {},
                  std::stop_token stop = {});

struct RemoteFile {
    std::string name;
    std::uint64_t size = 0;
};
// The files directly in a remote folder. Throws RcloneError.
std::vector<RemoteFile> rcloneListFiles(const std::string& remoteFolder);
// Removes one remote file. Throws RcloneError.
void rcloneDeleteFile(const std::string& remoteFile);
// The first bytes of a remote file (at most count). Throws RcloneError.
std::string rcloneHead(const std::string& remoteFile, std::size_t count);

// A private temporary folder (mode 0700 below TMPDIR), removed with everything in it with the object.
class PrivateTempFolder {
public:
    // Throws RcloneError when the folder cannot be made.
    PrivateTempFolder();
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// A remote file fetched into a private temporary folder, removed with the object.
class FetchedFile {
public:
    // Throws RcloneError when the file cannot be fetched.
    explicit FetchedFile(const std::string& remoteFile, const RcloneProgress& progress = {}, std::stop_token stop = {});
    ~FetchedFile();
    FetchedFile(const FetchedFile&) = delete;
    FetchedFile& operator=(const FetchedFile&) = delete;

    const std::string& path() const { return m_path; }

private:
    PrivateTempFolder m_folder;
    std::string m_path;
};

} // namespace sb
