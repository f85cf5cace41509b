// The archive browser's model without widgets: the rows of the main list with their check boxes, the profile
// filter and its entries, the selection totals, and the state that decides which commands are enabled.
//
// Everything here belongs to the user-interface thread. The loader reaches the model only through a
// LoaderHost, which hands each call over to that thread and then calls the matching on... handler below.
#pragma once

#include "archive/archive_records.h"
#include "restore/archive_loader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sb {

inline constexpr const char* kFileRowType = "File";
inline constexpr const char* kRegRowType = "Registry";
inline constexpr const char* kAllProfilesEntry = "(all profiles)";

// One row of the main list. The Type text tells the kind: exactly "File" is a file row, anything else a
// registry row.
struct BrowseRow {
    std::string type;
    std::string profile;
    std::shared_ptr<const x::archive_fileinfo> file;
    std::shared_ptr<const x::archive_reginfo> reg;
    bool checked = false;

    bool isFileRow() const { return type == kFileRowType; }
    // Column 0: the path as stored (the key path below its root for a registry row).
    const std::string& name() const;
    // The original size in bytes for a file, the size of the stored value records for a key.
    std::int64_t size() const;
    // Column 1: the size with digit grouping.
    std::string sizeText() const;
};

// The three totals of the info pane.
struct SelectionTotals {
    std::string files; // "Total 1 file selected" / "Total 2 files selected"
    std::string bytes; // "Total 1 byte" / "Total 1,024 bytes"
    std::string regs;  // "Total 0 registry item selected" / "Total 3 registry items selected"
};

// The checked rows in list order: the input of a restore of the selection.
struct CheckedRows {
    std::vector<std::shared_ptr<const x::archive_fileinfo>> files;
    std::vector<std::shared_ptr<const x::archive_reginfo>> regs;
};

struct ProfileEntry {
    std::int32_t id = kAllProfiles;
    std::string name;
};

SelectionTotals UpdateTotals(const std::vector<BrowseRow>& rows);
CheckedRows CollectCheckedRows(const std::vector<BrowseRow>& rows);

// The extension whose icon a row shows: the last element's text from its last dot, with the dot; empty when
// the element has no dot and for "." and "..". Kept as written, so ".TXT" and ".txt" are two extensions.
std::string iconExtension(const std::string& path);

class BrowseModel {
public:
    explicit BrowseModel(std::string commandLinePath = {});
    ~BrowseModel();
    BrowseModel(const BrowseModel&) = delete;
    BrowseModel& operator=(const BrowseModel&) = delete;

    // Empties the list and the profile entries, shows every profile again and starts the loader; host receives
    // the loader's calls and must hand them to this model's on... handlers on the user-interface thread.
    void LoadArchive(const std::string& path, LoaderHost& host);
    // Applies the profile entry at index as the filter and logs "Profile changed: <name>" through host. Reloads
    // the current archive when it names an existing file (then true); otherwise the list stays as it is.
    bool profileChanged(std::size_t index, LoaderHost& host);

    void onLoadStarted(const std::string& path) { m_loadedPath = path; }
    void onAddProfile(std::int64_t id, const std::string& name);
    // Makes room for count rows at once (the loader's rowsExpected), so a large archive is not moved row by row
    // to a bigger block, all at once on the window's thread, as the list grows.
    void reserveRows(std::uint64_t count);
    void onAddFileRows(std::vector<LoadedFileRow> rows);
    void onAddRegRows(std::vector<LoadedRegRow> rows);
    // The load has ended; the model is idle again. Returns true when the restore wizard should follow (the
    // program was started with an archive path).
    bool onWorkDone();

    // Check boxes. A change notification recounts only when checksShouldRecount() is true.
    void setChecked(std::size_t row, bool checked);
    bool checksShouldRecount() const { return !m_loading && !m_bulkChange; }
    // Select all / Select none: rewrite every check box at once; returns the log line.
    std::string selectAll();
    std::string selectNone();

    void ResetListAndProfiles();
    void clearRows() { dropRows(); }

    SelectionTotals UpdateTotals() const { return sb::UpdateTotals(m_rows); }
    CheckedRows CollectCheckedRows() const { return sb::CollectCheckedRows(m_rows); }

    const std::vector<BrowseRow>& rows() const { return m_rows; }
    const std::vector<ProfileEntry>& profiles() const { return m_profiles; }
    std::size_t currentProfileIndex() const { return m_currentProfile; }
    std::int32_t profileFilter() const { return m_filter; }
    const std::string& currentArchivePath() const { return m_currentPath; }
    const std::string& loadedPath() const { return m_loadedPath; }
    const std::string& commandLinePath() const { return m_commandLinePath; }
    bool loading() const { return m_loading; }

    // What the window enables.
    bool canOpen() const { return !m_loading; }
    bool canRestore() const { return !m_loadedPath.empty() && !m_loading; }
    bool canSelect() const { return !m_rows.empty() && !m_loading; }
    bool infoPaneEnabled() const { return !m_loading; }

private:
    std::string setAllChecked(bool checked, const char* logLine);
    // Empties the list. The records of a long list are freed on a thread of their own: a million of them take
    // long enough to be felt as a pause of the window.
    void dropRows();
    void startLoader(LoaderHost& host);

    std::vector<BrowseRow> m_rows;
    std::vector<ProfileEntry> m_profiles;
    std::size_t m_currentProfile = 0;
    std::string m_currentPath;
    std::string m_loadedPath;
    const std::string m_commandLinePath;
    std::int32_t m_filter = kAllProfiles;
    bool m_loading = false;
    bool m_bulkChange = false;
    std::unique_ptr<ArchiveLoader> m_loader;
};

} // namespace sb
