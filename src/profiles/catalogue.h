// The profile catalogue: the process-wide store of the profiles the scripts declared, the user's list of
// enabled profiles, and the reload that refills both views of them.
//
// Ids are 1, 2, 3 ... in the order the scripts declared their profiles during the latest reload and are valid
// only until the next one; profiles are enabled by name for that reason. The catalogue takes no lock: only
// the reload writes it, and a reload is refused while a count scan reads it.
//
// The simple way in (command-line tools, the backup job):
//   sb::reloadCatalogue();                        // runs the user's scripts into ProfileCatalogue::instance()
//   sb::ProfileList list = sb::enabledProfiles(); // the enabled ones, ascending ids
#pragma once

#include "backup/items.h"
#include "profiles/count_scan.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sb {

class EnabledProfileList;

class ProfileCatalogue {
public:
    // The one catalogue of the process, created on first use.
    static ProfileCatalogue& instance();

    // Removes every profile; ids restart at 1.
    void clear();
    // Stores a fresh profile with the three texts and empty lists under last_id + 1 (replacing any record
    // stored there) and returns that id.
    int add(const std::string& name, const std::string& description, const std::string& icon);
    // The profile stored under id, after storing an empty one there if there was none; last_id is unchanged.
    Profile& get_or_create(int id);
    // nullptr when no profile is stored under id.
    const Profile* find(int id) const;
    // Calls visitor(id, profile) in ascending id order until it returns false.
    void for_each(const std::function<bool(int, const Profile&)>& visitor) const;

    // Appends to the lists of the profile under id, creating an empty profile there if there is none.
    void appendPath(int id, std::string path);
    void appendRegistryKey(int id, RegKeyRef key);
    void appendExclude(int id, PathExclude exclude);

    // Marks the profile under id as off until the user enables it by name (secrets, bulky data).
    void setOffByDefault(int id);
    bool offByDefault(int id) const { return m_offByDefault.count(id) != 0; }
    // Whether the profile under id is enabled under list (see EnabledProfileList::isEnabled).
    bool isEnabled(const EnabledProfileList& list, int id) const;

    // Every change after mark() (add, get_or_create, the appends, setOffByDefault) can be taken back as a whole
    // by undoToMark(): the script host marks the catalogue before each script and takes back everything a
    // script that failed declared. dropMark() ends the record of changes.
    void mark();
    void undoToMark();
    void dropMark();

    int last_id() const { return m_lastId; }
    std::size_t size() const { return m_profiles.size(); }
    bool empty() const { return m_profiles.empty(); }

    // Shared, read-only records in ascending id order; they stay valid after the next reload.
    ProfileList profiles() const;
    ProfilePtr shared(int id) const;

private:
    struct Change {
        enum class Kind { Stored, Created, PathAppended, KeyAppended, ExcludeAppended, OffByDefault } kind;
        int id = 0;
        std::shared_ptr<Profile> replaced; // Stored: the record that was there before, if any
        bool wasOff = false;               // OffByDefault: the mark before the change
    };
    void record(Change change);
    void setOff(int id, bool off);

    int m_lastId = 0;
    std::map<int, std::shared_ptr<Profile>> m_profiles;
    std::set<int> m_offByDefault;
    bool m_marked = false;
    int m_markedLastId = 0;
    std::vector<Change> m_changes; // since mark(), oldest first
};

// The names of the enabled profiles, kept under HKEY_CURRENT_USER\Software\Stowbox\Profiles as REG_SZ values
// "0", "1", ... An empty list (or a missing key) enables every profile except those that are off by default
// (saved passwords, cookies, shell histories, bulky caches): those are enabled only by being named in the list.
// So the user's own choices, which always save a list that names what is on, keep them off unless chosen.
class EnabledProfileList {
public:
    EnabledProfileList() = default;
    explicit EnabledProfileList(std::vector<std::string> names)
        : m_names(std::move(names)) {}

    // Reads the values "0" to "98" (at most 99 names; a missing index is skipped). REG_SZ and REG_EXPAND_SZ
    // values are taken unexpanded; a value over 65,534 bytes, of odd size or without a final zero is skipped.
    // Any registry failure reads as an empty list.
    static EnabledProfileList load();
    // Replaces the stored list with names in order; silent when the key cannot be written. Returns false then.
    static bool save(const std::vector<std::string>& names);
    // Deletes the stored list, so every profile is enabled again.
    static bool clearStored();

    const std::vector<std::string>& names() const { return m_names; }
    bool empty() const { return m_names.empty(); }
    // Enabled when the list holds the name exactly (case-sensitive, whole string), or when the list is empty
    // and the profile is not off by default.
    bool isEnabled(const std::string& profileName, bool offByDefault = false) const;

private:
    std::vector<std::string> m_names;
};

inline constexpr const char* kEnabledProfilesKey = "Software\\Stowbox\\Profiles";
inline constexpr int kEnabledProfilesMax = 99;

// Visits the catalogue's profiles that pass the enabled rule, ascending ids, until visitor returns false.
void for_each_enabled(const EnabledProfileList& list, const std::function<bool(int, const Profile&)>& visitor,
                      const ProfileCatalogue& catalogue = ProfileCatalogue::instance());

// The user's scripts folder (%APPDATA%/stowbox/scripts) and icons folder (%APPDATA%/stowbox/icons), expanded;
// they overlay the shipped scripts and icons.
std::string scriptsFolder();
std::string iconsFolder();

// Clears the process-wide catalogue and runs the profile scripts into it: the shipped ones overlaid by the
// user's scripts folder (see profileScripts).
void reloadCatalogue();
// The enabled profiles of the process-wide catalogue under the stored list, ascending ids.
ProfileList enabledProfiles();

// What the window that shows the profiles implements: it is told which profiles to draw after each reload,
// then receives the count scan's figures (see CountScanHost for the threads they arrive on).
class CatalogueHost : public CountScanHost {
public:
    // Called on the reloading thread, before the count scan starts, with the enabled profiles in ascending id
    // order. The previous profiles' bars are replaced by these.
    virtual void profilesReloaded(const ProfileList& enabled) = 0;
};

// The reload sequence and the count scan it starts. Owned by the window (or tool) that shows the profiles;
// every member is called from that owner's thread.
class CatalogueReload {
public:
    explicit CatalogueReload(CatalogueHost& host, ProfileCatalogue& catalogue = ProfileCatalogue::instance());
    // Asks a running count scan to stop and waits for it.
    ~CatalogueReload();
    CatalogueReload(const CatalogueReload&) = delete;
    CatalogueReload& operator=(const CatalogueReload&) = delete;

    // Clears the catalogue, runs the profile scripts (the shipped ones overlaid by the user's scripts folder,
    // see profileScripts), loads the enabled list, hands the enabled profiles to the host and starts the count
    // scan. Returns false, doing nothing, while a count scan holds its handle (from its start until the owner
    // calls scanFinished).
    bool reload();
    // The same with the scripts of one folder only.
    bool reload(const std::string& folder);

    // True from the start of a count scan until scanFinished() is called.
    bool scanRunning() const { return m_scan != nullptr; }
    // The owner calls this when the host has received scanDone: it releases the handle so the next reload
    // may run.
    void scanFinished();
    // Blocks until the running count scan has ended, then releases its handle (command-line use).
    void waitForScan();
    // Asks the running count scan to stop at its next check, waits for it and releases its handle.
    void stopScan();

private:
    bool reloadFiles(const std::vector<std::string>& files);

    CatalogueHost& m_host;
    ProfileCatalogue& m_catalogue;
    std::unique_ptr<CountScan> m_scan;
};

} // namespace sb
