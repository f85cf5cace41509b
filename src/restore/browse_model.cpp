// The browser's list model: rows copied from the loader, check boxes, totals and the profile filter.
#include "restore/browse_model.h"

#include "common/util.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

namespace sb {

namespace {

// "Total 1,234 files selected": the count grouped like the byte total.
std::string formatCount(const char* format, std::uint64_t count) {
    char buf[96];
    std::snprintf(buf, sizeof buf, format, group_digits(count).c_str());
    return buf;
}

} // namespace

const std::string& BrowseRow::name() const {
    static const std::string empty;
    if (file)
        return file->path_name;
    if (reg)
        return reg->path_name;
    return empty;
}

std::int64_t BrowseRow::size() const {
    if (file)
        return file->size;
    if (reg)
        return reg->size;
    return 0;
}

std::string BrowseRow::sizeText() const {
    return group_digits(static_cast<std::uint64_t>(size()));
}

SelectionTotals UpdateTotals(const std::vector<BrowseRow>& rows) {
    std::uint64_t files = 0;
    std::uint64_t regs = 0;
    std::uint64_t bytes = 0;
    for (const BrowseRow& row : rows) {
        if (!row.checked)
            continue;
        if (row.isFileRow()) {
            ++files;
            bytes += static_cast<std::uint64_t>(row.size());
        } else {
            ++regs;
        }
    }
    SelectionTotals totals;
    totals.files = formatCount(files < 2 ? "Total %s file selected" : "Total %s files selected", files);
    totals.bytes = "Total " + group_digits(bytes) + (bytes <= 1 ? " byte" : " bytes");
    totals.regs = formatCount(regs < 2 ? "Total %s registry item selected" : "Total %s registry items selected", regs);
    return totals;
}

CheckedRows CollectCheckedRows(const std::vector<BrowseRow>& rows) {
    CheckedRows out;
    for (const BrowseRow& row : rows) {
        if (!row.checked)
            continue;
        // The records are shared, not copied: they never change, and a restore of every row of a long list would
        // copy each of them on the window's thread first.
        if (row.isFileRow()) {
            if (row.file)
                out.files.push_back(row.file);
        } else if (row.reg) {
            out.regs.push_back(row.reg);
        }
    }
    return out;
}

std::string iconExtension(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (last == "." || last == "..")
        return {};
    const std::size_t dot = last.find_last_of('.');
    return dot == std::string::npos ? std::string() : last.substr(dot);
}

BrowseModel::BrowseModel(std::string commandLinePath)
    : m_commandLinePath(std::move(commandLinePath)) {
    ResetListAndProfiles();
}

BrowseModel::~BrowseModel() = default;

void BrowseModel::ResetListAndProfiles() {
    dropRows();
    m_profiles.clear();
    m_profiles.push_back(ProfileEntry{kAllProfiles, kAllProfilesEntry});
    m_currentProfile = 0;
}

void BrowseModel::LoadArchive(const std::string& path, LoaderHost& host) {
    m_currentPath = path;
    ResetListAndProfiles();
    m_filter = kAllProfiles;
    startLoader(host);
}

bool BrowseModel::profileChanged(std::size_t index, LoaderHost& host) {
    if (index >= m_profiles.size())
        return false;
    m_currentProfile = index;
    m_filter = m_profiles[index].id;
    host.logLine("Profile changed: " + m_profiles[index].name);

    std::error_code ec;
    if (m_currentPath.empty() || !std::filesystem::is_regular_file(m_currentPath, ec))
        return false;
    if (m_filter == kAllProfiles)
        ResetListAndProfiles();
    else
        dropRows();
    startLoader(host);
    return true;
}

void BrowseModel::startLoader(LoaderHost& host) {
    m_loading = true;
    m_loader.reset();
    m_loader = std::make_unique<ArchiveLoader>(m_currentPath, m_filter, host);
}

void BrowseModel::onAddProfile(std::int64_t id, const std::string& name) {
    // The profile box keeps the low 32 bits of the id as its item data.
    m_profiles.push_back(ProfileEntry{static_cast<std::int32_t>(id), name});
}

void BrowseModel::reserveRows(std::uint64_t count) {
    if (count > m_rows.size() && count <= m_rows.max_size())
        m_rows.reserve(static_cast<std::size_t>(count));
}

void BrowseModel::dropRows() {
    constexpr std::size_t kFreeAside = 20000;
    if (m_rows.size() < kFreeAside) {
        m_rows.clear();
        return;
    }
    std::vector<BrowseRow> rows;
    rows.swap(m_rows);
    try {
        std::thread([rows = std::move(rows)]() mutable { std::vector<BrowseRow>().swap(rows); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: freed here.
    }
}

// No exact reserve per batch: that would reallocate and move every row already held on each batch, turning a
// long load quadratic; the vector's own growth keeps appending amortised constant.
void BrowseModel::onAddFileRows(std::vector<LoadedFileRow> rows) {
    for (LoadedFileRow& r : rows)
        m_rows.push_back(BrowseRow{kFileRowType, std::move(r.profile), std::move(r.record), nullptr, false});
}

void BrowseModel::onAddRegRows(std::vector<LoadedRegRow> rows) {
    for (LoadedRegRow& r : rows)
        m_rows.push_back(BrowseRow{kRegRowType, std::move(r.profile), nullptr, std::move(r.record), false});
}

bool BrowseModel::onWorkDone() {
    m_loading = false;
    m_loader.reset();
    return !m_commandLinePath.empty();
}

void BrowseModel::setChecked(std::size_t row, bool checked) {
    if (row < m_rows.size())
        m_rows[row].checked = checked;
}

std::string BrowseModel::setAllChecked(bool checked, const char* logLine) {
    m_bulkChange = true;
    for (BrowseRow& row : m_rows)
        row.checked = checked;
    m_bulkChange = false;
    return logLine;
}

std::string BrowseModel::selectAll() {
    return setAllChecked(true, "Selected all items");
}
std::string BrowseModel::selectNone() {
    return setAllChecked(false, "Unselected all items");
}

} // namespace sb
