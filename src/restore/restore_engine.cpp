// The restore engine: target paths, the two item operations and the two drivers.
#include "restore/restore_engine.h"

#include "archive/reg_entry.h"
#include "common/env_path.h"
#include "common/util.h"
#include "platform/registry.h"
#include "restore/erase_pass.h"
#include "restore/gated_thread.h"
#include "restore/percent_progress.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace fs = std::filesystem;

namespace sb {

namespace {

std::string regName(const x::archive_reginfo& record) {
    return rootKeyName(static_cast<HKEY>(record.root_key)) + "\\" + record.path_name;
}

// Names where registry keys go: a Wine program's keys into the Wine prefix, Stowbox's own into its folder.
std::string registryDestination(bool dryRun) {
    const std::string prefix = winePrefixFolder();
    const std::string own = registryFolder();
    std::string text =
        std::string(dryRun ? "Would restore" : "Restoring") + " registry keys into the Wine prefix " + prefix;
    if (own != prefix)
        text += " (Stowbox's own keys into " + own + ")";
    return text;
}

// Refuses to replace the archive that is being read: that would destroy the only copy of everything else.
void refuseArchiveItself(ArchiveReader& archive, const std::string& target) {
    const char* name = archive.connection() ? sqlite3_db_filename(archive.connection(), "main") : nullptr;
    if (name == nullptr || *name == '\0')
        return;
    struct stat self {};
    struct stat other {};
    if (::stat(name, &self) == 0 && ::stat(target.c_str(), &other) == 0 && self.st_dev == other.st_dev &&
        self.st_ino == other.st_ino)
        throw std::runtime_error("Refused to overwrite the archive being restored!");
}

// A fresh file beside target that no one else uses; created with the ordinary creation mode.
int createTemporaryBeside(const fs::path& target, std::string* tempPath) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "." + target.filename().string() + ".stowbox-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1));
        const fs::path candidate = target.parent_path() / name;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            *tempPath = candidate.string();
            return fd;
        }
        if (errno != EEXIST)
            break;
    }
    throw std::runtime_error("Cannot open file for write!");
}

// Writes a stored file's content to fd and closes it, on every path.
void writeContentAndClose(ArchiveReader& archive, std::int64_t fileId, int fd) {
    try {
        archive.readFileContent(fileId, fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0)
        throw std::runtime_error("Write failed!");
}

} // namespace

fs::path restoreTargetPath(const std::string& storedPath, const RestoreOptions& options) {
    if (storedPath.find('\0') != std::string::npos)
        throw std::runtime_error("Refused path \"" + storedPath + "\": it holds a NUL character!");
    const fs::path expanded(EnvPath(storedPath).expanded);
    if (!expanded.is_absolute())
        throw std::runtime_error("Refused path \"" + storedPath + "\": it is not absolute after expansion!");
    for (const fs::path& element : expanded)
        if (element == "..")
            throw std::runtime_error("Refused path \"" + storedPath + "\": it holds a \"..\" element!");
    if (options.targetRoot.empty())
        return expanded;
    return fs::path(options.targetRoot) / expanded.relative_path();
}

void RestoreFileContent(ArchiveReader& archive, const x::archive_fileinfo& record, const std::string& target) {
    refuseArchiveItself(archive, target);

    // Write through a link to the file it names, as writing into the link would.
    fs::path real(target);
    std::error_code ec;
    if (fs::is_symlink(real, ec)) {
        const fs::path resolved = fs::weakly_canonical(real, ec);
        if (!ec)
            real = resolved;
    }

    struct stat existing {};
    const bool replacing = ::stat(real.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    std::string temp;
    int fd = -1;
    try {
        fd = createTemporaryBeside(real, &temp);
    } catch (const std::exception&) {
        // A writable file in a folder we may not add to, or a name too long to take the temporary suffix:
        // writing the target in place is the only way left.
        writeContentAndClose(archive, record.id, ArchiveReader::openOutputFile(real.string()));
        return;
    }
    if (replacing) {
        (void)::fchmod(fd, existing.st_mode & 07777);
        if (::geteuid() == 0)
            (void)::fchown(fd, existing.st_uid, existing.st_gid);
    }
    try {
        writeContentAndClose(archive, record.id, fd);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    if (::rename(temp.c_str(), real.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw std::runtime_error("Cannot open file for write!");
    }
}

void RestoreRegistryKey(ArchiveReader& archive, const x::archive_reginfo& record) {
    RegKey key = openRegKeyForWrite(static_cast<HKEY>(record.root_key), record.path_name);
    archive.readRegValues(record.id, [&](const SharedBytes& bytes) { applyRegValue(key.get(), bytes); });
    checkRegistry(key.close());
}

void restoreByProfiles(ArchiveReader& archive, const std::vector<std::int64_t>& chosenProfiles, bool eraseDirs,
                       RestorePageHost& host, std::stop_token stop, const RestoreOptions& options) {
    const std::unordered_set<std::int64_t> chosen(chosenProfiles.begin(), chosenProfiles.end());
    if (eraseDirs) {
        const std::vector<fs::path> emptied = ErasePass(archive, chosen, options);
        if (options.dryRun)
            for (const fs::path& folder : emptied)
                host.logLine(kLineSuccess, "Would move the contents of " + folder.string() + " to the trash");
    }
    host.logLine(kLineSuccess, "Restoring ...");

    auto restoreFileItem = [&](const x::archive_fileinfo& record) {
        fs::path target;
        try {
            target = restoreTargetPath(record.path_name, options);
        } catch (const std::exception& e) {
            host.logLine(kLineFailure, "Err: " + std::string(e.what()) + ", file=" + record.path_name);
            return;
        }
        const fs::path parent = target.parent_path();
        std::error_code ec;
        const bool parentExists = fs::exists(parent, ec) && !ec;
        if (!parentExists && options.dryRun) {
            host.logLine(kLineSuccess, "Would create directory " + parent.string());
        } else if (!parentExists) {
            fs::create_directories(parent, ec);
            if (!ec)
                host.logLine(kLineSuccess, "Directory " + parent.string() + " has been created.");
            else
                host.logLine(kLineFailure, "Directory " + parent.string() + " already exists!");
        }
        if (options.dryRun) {
            host.logLine(kLineSuccess, "Would restore file: " + target.string());
            return;
        }
        try {
            RestoreFileContent(archive, record, target.string());
            host.logLine(kLineSuccess, "File restored: " + target.string());
        } catch (const std::exception& e) {
            host.logLine(kLineFailure, "Err: " + std::string(e.what()) + ", file=" + target.string());
        }
    };

    try {
        PercentProgress progress(archive.countFiles());
        archive.listFiles(-1, [&](const x::archive_fileinfo& record) {
            if (stop.stop_requested())
                return false;
            if (chosen.count(record.app_id) != 0)
                restoreFileItem(record);
            const int percent = progress.step();
            if (percent >= 0) {
                host.pageProgress(percent);
                host.mainProgress(static_cast<int>(percent * 0.5));
                host.stepText("Restoring files " + std::to_string(percent) + "% completed ...");
            }
            return true;
        });
    } catch (const std::exception& e) {
        host.logLine(kLineFailure, "Failed to read the archive's files, reason: " + std::string(e.what()));
    }

    bool toldRegistry = false; // the registry folders are named once, before the first key
    try {
        PercentProgress progress(archive.countRegs());
        archive.listRegs(-1, [&](const x::archive_reginfo& record) {
            if (stop.stop_requested())
                return false;
            if (chosen.count(record.app_id) != 0) {
                const std::string name = regName(record);
                if (!toldRegistry && options.targetRoot.empty()) {
                    host.logLine(kLineSuccess, registryDestination(options.dryRun));
                    toldRegistry = true;
                }
                if (!options.targetRoot.empty()) {
                    host.logLine(kLineSuccess, "Registry left untouched: " + name);
                } else if (options.dryRun) {
                    host.logLine(kLineSuccess, "Would restore registry: " + name);
                } else {
                    try {
                        RestoreRegistryKey(archive, record);
                        host.logLine(kLineSuccess, "Registry restored: " + name);
                    } catch (const std::exception& e) {
                        host.logLine(kLineFailure,
                                     "Registry has not been restored: " + name + ", reason: " + std::string(e.what()));
                    }
                }
            }
            const int percent = progress.step();
            if (percent >= 0) {
                host.pageProgress(percent);
                host.mainProgress(static_cast<int>(percent * 0.5 + 50));
                host.stepText("Restoring registry items " + std::to_string(percent) + "% completed ...");
            }
            return true;
        });
    } catch (const std::exception& e) {
        host.logLine(kLineFailure, "Failed to read the archive's registry items, reason: " + std::string(e.what()));
    }

    host.logLine(kLineSuccess, "Done.");
    host.workDone();
}

void restoreBySelection(const std::string& archivePath, const FileRecordList& files, const RegRecordList& regs,
                        RestoreSelectionHost& host, std::stop_token stop, const RestoreOptions& options) {
    const double total = static_cast<double>(files.size() + regs.size());
    std::size_t index = 0;
    auto postPercent = [&] {
        ++index;
        host.restorePercent(static_cast<int>(static_cast<double>(index) / total * 100.0));
    };

    {
        ArchiveReader archive;
        try {
            archive.open(archivePath);
        } catch (const std::exception& e) {
            host.restoreLine(kLineFailure, "Failed to open archive " + archivePath + ", reason: " + e.what());
            host.restoreDone();
            return;
        }

        for (const auto& record : files) {
            if (stop.stop_requested())
                break;
            postPercent();
            try {
                const fs::path target = restoreTargetPath(record->path_name, options);
                const fs::path parent = target.parent_path();
                if (!path_is_usable(parent.string())) {
                    if (options.dryRun) {
                        host.restoreLine(kLineSuccess, "Would create directory " + parent.string());
                    } else {
                        std::error_code ec;
                        fs::create_directories(parent, ec);
                        if (ec)
                            throw std::runtime_error("Failed to create directory for file " + target.string());
                    }
                }
                if (options.dryRun) {
                    host.restoreLine(kLineSuccess, "Would restore file: " + target.string());
                    continue;
                }
                RestoreFileContent(archive, *record, target.string());
                host.restoreLine(kLineSuccess, "File " + target.string() + " has been restored successfully");
            } catch (const std::exception& e) {
                host.restoreLine(kLineFailure, e.what());
            }
        }

        for (const auto& record : regs) {
            if (stop.stop_requested())
                break;
            postPercent();
            const std::string name = regName(*record);
            if (!options.targetRoot.empty()) {
                host.restoreLine(kLineSuccess, "Registry left untouched: " + name);
                continue;
            }
            if (options.dryRun) {
                host.restoreLine(kLineSuccess, "Would restore registry: " + name);
                continue;
            }
            try {
                RestoreRegistryKey(archive, *record);
                host.restoreLine(kLineSuccess, "Registry " + name + " has been restored successfully");
            } catch (const std::exception& e) {
                host.restoreLine(kLineFailure,
                                 "Failed to restore registry " + name + ", reason: " + std::string(e.what()) + "!");
            }
        }
    }
    host.restoreDone();
}

RestoreWorker::~RestoreWorker() {
    m_thread.request_stop();
    // A host that drops the worker from inside its done notification cannot wait for itself.
    if (m_thread.joinable() && m_thread.get_id() == std::this_thread::get_id())
        m_thread.detach();
    join();
}

void RestoreWorker::join() {
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

void RestoreWorker::startByProfiles(std::shared_ptr<ArchiveReader> archive, std::vector<std::int64_t> chosenProfiles,
                                    bool eraseDirs, RestorePageHost& host, RestoreOptions options) {
    startGatedThread(m_thread, [archive = std::move(archive), ids = std::move(chosenProfiles), eraseDirs, &host,
                                options = std::move(options)](std::stop_token stop) {
        restoreByProfiles(*archive, ids, eraseDirs, host, std::move(stop), options);
    });
}

void RestoreWorker::startBySelection(std::string archivePath, FileRecordList files, RegRecordList regs,
                                     RestoreSelectionHost& host, RestoreOptions options) {
    startGatedThread(m_thread, [path = std::move(archivePath), files = std::move(files), regs = std::move(regs), &host,
                                options = std::move(options)](std::stop_token stop) {
        restoreBySelection(path, files, regs, host, std::move(stop), options);
    });
}

} // namespace sb
