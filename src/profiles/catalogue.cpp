// The profile catalogue, the enabled list and the reload (see catalogue.h).
#include "profiles/catalogue.h"

#include "common/env_path.h"
#include "common/text.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "profiles/script_host.h"
#include "profiles/shipped_data.h"

#include <filesystem>
#include <system_error>

namespace sb {

// ---------------------------------------------------------------------------------------------------------
// ProfileCatalogue

ProfileCatalogue& ProfileCatalogue::instance() {
    // A function-local static is created once, on the first call, and that creation is
    // thread-safe.
    static ProfileCatalogue catalogue;
    return catalogue;
}

// Ending the mark matters here: a change recorded before clear() would refer to profiles that no
// longer exist.
void ProfileCatalogue::clear() {
    m_profiles.clear();
    m_offByDefault.clear();
    m_lastId = 0;
    dropMark();
}

void ProfileCatalogue::record(Change change) {
    // Changes are recorded only between mark() and dropMark(); outside that window nothing can be
    // taken back.
    if (m_marked)
        m_changes.push_back(std::move(change));
}

void ProfileCatalogue::setOff(int id, bool off) {
    const bool wasOff = offByDefault(id);
    // When nothing changes, nothing is recorded, so undo never flips an off mark it did not set.
    if (wasOff == off)
        return;
    record({Change::Kind::OffByDefault, id, nullptr, wasOff});
    if (off)
        m_offByDefault.insert(id);
    else
        m_offByDefault.erase(id);
}

int ProfileCatalogue::add(const std::string& name, const std::string& description, const std::string& icon) {
    ++m_lastId;
    // This clears any off mark an earlier, undone record left on the reused id, and records that
    // too so undo can restore it.
    setOff(m_lastId, false);
    auto profile = std::make_shared<Profile>();
    profile->name = name;
    profile->description = description;
    profile->icon = icon;
    // operator[] makes an empty slot if there is none. Recording happens before the overwrite, so
    // the Change keeps the old pointer (null for a new id), and undo then either puts it back or
    // erases the slot.
    auto& slot = m_profiles[m_lastId];
    record({Change::Kind::Stored, m_lastId, slot});
    slot = std::move(profile);
    return m_lastId;
}

Profile& ProfileCatalogue::get_or_create(int id) {
    auto& slot = m_profiles[id];
    // Created is recorded only when the slot is newly filled. An id above last_id can be made this
    // way, and a later add() that reaches it records the replaced record.
    if (!slot) {
        record({Change::Kind::Created, id});
        slot = std::make_shared<Profile>();
    }
    return *slot;
}

void ProfileCatalogue::appendPath(int id, std::string path) {
    Profile& profile = get_or_create(id);
    // For a new profile, Created comes before PathAppended, so undo pops the path first and then
    // erases the profile; the same holds for the other appends.
    record({Change::Kind::PathAppended, id});
    profile.paths.push_back(std::move(path));
}

void ProfileCatalogue::appendRegistryKey(int id, RegKeyRef key) {
    Profile& profile = get_or_create(id);
    record({Change::Kind::KeyAppended, id});
    profile.registry_keys.push_back(std::move(key));
}

void ProfileCatalogue::appendExclude(int id, PathExclude exclude) {
    Profile& profile = get_or_create(id);
    record({Change::Kind::ExcludeAppended, id});
    profile.excludes.push_back(std::move(exclude));
}

void ProfileCatalogue::setOffByDefault(int id) {
    setOff(id, true);
}

void ProfileCatalogue::mark() {
    m_marked = true;
    // Saving last_id lets undo give back the ids that undone adds used. A second mark() discards
    // the earlier record.
    m_markedLastId = m_lastId;
    m_changes.clear();
}

void ProfileCatalogue::undoToMark() {
    if (!m_marked)
        return;
    // Newest first, so each change meets the catalogue as it was right after it.
    for (auto it = m_changes.rbegin(); it != m_changes.rend(); ++it) {
        switch (it->kind) {
        case Change::Kind::Stored:
            if (it->replaced)
                m_profiles[it->id] = std::move(it->replaced);
            else
                m_profiles.erase(it->id);
            break;
        case Change::Kind::Created:
            m_profiles.erase(it->id);
            break;
        case Change::Kind::PathAppended:
            m_profiles.at(it->id)->paths.pop_back();
            break;
        case Change::Kind::KeyAppended:
            m_profiles.at(it->id)->registry_keys.pop_back();
            break;
        case Change::Kind::ExcludeAppended:
            m_profiles.at(it->id)->excludes.pop_back();
            break;
        case Change::Kind::OffByDefault:
            if (it->wasOff)
                m_offByDefault.insert(it->id);
            else
                m_offByDefault.erase(it->id);
            break;
        }
    }
    // The mark stays set after undo, so later changes are recorded against the same saved last_id.
    m_changes.clear();
    m_lastId = m_markedLastId;
}

void ProfileCatalogue::dropMark() {
    m_marked = false;
    m_changes.clear();
    // shrink_to_fit frees the memory of a long record once no undo can need it.
    m_changes.shrink_to_fit();
}

const Profile* ProfileCatalogue::find(int id) const {
    const auto it = m_profiles.find(id);
    return it == m_profiles.end() ? nullptr : it->second.get();
}

void ProfileCatalogue::for_each(const std::function<bool(int, const Profile&)>& visitor) const {
    // std::map iterates keys in ascending order, which gives the ascending-id promise.
    for (const auto& [id, profile] : m_profiles) {
        if (!visitor(id, *profile))
            break;
    }
}

bool ProfileCatalogue::isEnabled(const EnabledProfileList& list, int id) const {
    const Profile* profile = find(id);
    // An id with no profile is never enabled, whatever the list says.
    return profile && list.isEnabled(profile->name, offByDefault(id));
}

ProfileList ProfileCatalogue::profiles() const {
    ProfileList list;
    list.reserve(m_profiles.size());
    for (const auto& [id, profile] : m_profiles)
        list.push_back({id, profile});
    return list;
}

ProfilePtr ProfileCatalogue::shared(int id) const {
    const auto it = m_profiles.find(id);
    // It returns a shared_ptr copy, so the record outlives a later clear().
    return it == m_profiles.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------------------------------------
// EnabledProfileList

namespace {

constexpr std::size_t kMaxNameBytes = 65534;

} // namespace

EnabledProfileList EnabledProfileList::load() {
    std::vector<std::string> names;
    RegKey key;
    // A missing key gives an empty list, which enables every profile that is not off by default.
    if (regOpenKey(HKEY_CURRENT_USER, kEnabledProfilesKey, key.put()) != ERROR_SUCCESS) {
        key.release();
        return EnabledProfileList();
    }
    for (int index = 0; index < kEnabledProfilesMax; ++index) {
        std::uint32_t type = 0;
        std::vector<std::uint8_t> data;
        // Each index is queried by name, so a missing index is skipped and later names close up
        // the gap.
        if (regQueryValue(key.get(), std::to_string(index), &type, &data) != ERROR_SUCCESS)
            continue;
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            continue;
        // An empty value still adds an empty name, and that makes the list non-empty, so only
        // named profiles are enabled.
        if (data.empty()) {
            names.emplace_back();
            continue;
        }
        if (data.size() > kMaxNameBytes || data.size() % 2 != 0 || data[data.size() - 2] != 0 ||
            data[data.size() - 1] != 0)
            continue;
        std::u16string text;
        // Byte pairs are little-endian: bytes 0x41,0x00 give u'A'.
        for (std::size_t i = 0; i + 1 < data.size(); i += 2)
            text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
        // The name is the text up to its first zero, as a C string reads it.
        text.resize(text.find(u'\0'));
        names.push_back(utf16ToUtf8(text));
    }
    return EnabledProfileList(std::move(names));
}

bool EnabledProfileList::save(const std::vector<std::string>& names) {
    // Written as one change, so a crash midway never leaves a shortened list (which would disable profiles).
    return saveNumberedList(HKEY_CURRENT_USER, kEnabledProfilesKey, names) == ERROR_SUCCESS;
}

bool EnabledProfileList::clearStored() {
    const LSTATUS status = regDeleteTree(HKEY_CURRENT_USER, kEnabledProfilesKey);
    // A key that is already missing counts as cleared.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool EnabledProfileList::isEnabled(const std::string& profileName, bool offByDefault) const {
    // A list that is not empty ignores offByDefault: only an exact name match enables.
    if (m_names.empty())
        return !offByDefault;
    for (const std::string& name : m_names) {
        if (name == profileName)
            return true;
    }
    return false;
}

void for_each_enabled(const EnabledProfileList& list, const std::function<bool(int, const Profile&)>& visitor,
                      const ProfileCatalogue& catalogue) {
    catalogue.for_each([&](int id, const Profile& profile) {
        // Returning true skips a disabled profile without ending the walk.
        if (!list.isEnabled(profile.name, catalogue.offByDefault(id)))
            return true;
        return visitor(id, profile);
    });
}

// ---------------------------------------------------------------------------------------------------------
// Folders and the simple reload

std::string scriptsFolder() {
    return EnvPath("%APPDATA%/stowbox/scripts").expanded;
}

std::string iconsFolder() {
    return EnvPath("%APPDATA%/stowbox/icons").expanded;
}

namespace {

void runScriptsInto(ProfileCatalogue& catalogue, const std::vector<std::string>& files) {
    // The catalogue is cleared first, so profiles from the previous reload never mix with the new
    // ones.
    catalogue.clear();
    ScriptHost host(catalogue, ScriptLimits::fromSettings());
    host.run_files(files);
}

} // namespace

void reloadCatalogue() {
    runScriptsInto(ProfileCatalogue::instance(), profileScripts(scriptsFolder()));
}

ProfileList enabledProfiles() {
    const EnabledProfileList list = EnabledProfileList::load();
    const ProfileCatalogue& catalogue = ProfileCatalogue::instance();
    ProfileList out;
    for_each_enabled(list, [&](int id, const Profile&) {
        // Each entry holds a shared pointer, so the result stays valid across a later reload.
        out.push_back({id, catalogue.shared(id)});
        return true;
    });
    return out;
}

// ---------------------------------------------------------------------------------------------------------
// CatalogueReload

CatalogueReload::CatalogueReload(CatalogueHost& host, ProfileCatalogue& catalogue)
    : m_host(host)
    , m_catalogue(catalogue) {}

CatalogueReload::~CatalogueReload() {
    // The scan holds references to the catalogue and the host, so it must end before this object
    // does.
    stopScan();
}

bool CatalogueReload::reload() {
    return reloadFiles(profileScripts(scriptsFolder()));
}

bool CatalogueReload::reload(const std::string& folder) {
    return reloadFiles(ScriptHost::listScripts(folder));
}

bool CatalogueReload::reloadFiles(const std::vector<std::string>& files) {
    // A running count scan reads the catalogue without a lock; clearing it now would pull it from under it.
    if (m_scan)
        return false;
    // The order matters: run the scripts, load the list, tell the host, and only then start the
    // scan, so the host has its profiles before any figure arrives.
    runScriptsInto(m_catalogue, files);
    const EnabledProfileList list = EnabledProfileList::load();
    ProfileList enabled;
    for_each_enabled(
        list,
        [&](int id, const Profile&) {
            enabled.push_back({id, m_catalogue.shared(id)});
            return true;
        },
        m_catalogue);
    m_host.profilesReloaded(enabled);
    // The scan handle is set last; from here until scanFinished(), further reloads are refused.
    m_scan = std::make_unique<CountScan>(m_catalogue, m_host);
    return true;
}

void CatalogueReload::scanFinished() {
    waitForScan();
}

void CatalogueReload::waitForScan() {
    // Without a running scan, this does nothing.
    if (!m_scan)
        return;
    m_scan->wait();
    m_scan.reset();
}

void CatalogueReload::stopScan() {
    if (!m_scan)
        return;
    // The stop is only a request; waiting makes sure the scan has ended before its handle is
    // released.
    m_scan->requestStop();
    waitForScan();
}

} // namespace sb
