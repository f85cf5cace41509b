// Reading the custom item lists from the registry.
#include "backup/custom_items.h"

#include "common/text.h"
#include "platform/registry.h"
#include "platform/settings.h"

namespace sb {

namespace {

// Reads every value of the key as text, in value order, handing each to take until it returns false.
template <typename Take> void readTextValues(const char* keyPath, Take take) {
    RegKey key;
    if (regOpenKey(HKEY_CURRENT_USER, keyPath, key.put()) != ERROR_SUCCESS)
        return;
    // The data are taken from the enumeration itself: asking for the value again by its name would miss a
    // value whose name does not survive the trip through UTF-8 (a lone surrogate in a Wine registry file), and
    // the rest of the list with it.
    std::vector<std::uint8_t> data;
    for (std::uint32_t index = 0; regEnumValue(key.get(), index, nullptr, nullptr, &data) == ERROR_SUCCESS; ++index) {
        // The data are UTF-16LE text; it ends at its first zero code unit (or at the data's end without one).
        std::size_t units = data.size() / 2;
        for (std::size_t i = 0; i < units; ++i) {
            if (data[2 * i] == 0 && data[2 * i + 1] == 0) {
                units = i;
                break;
            }
        }
        if (!take(utf16LeBytesToUtf8(data.data(), units * 2)))
            break;
    }
    checkRegistry(key.close());
}

} // namespace

void CustomItems::load() {
    regs.clear();
    paths.clear();
    readTextValues(kCustomRegsKey, [this](const std::string& text) {
        RegKeyRef entry;
        if (!parseRegEntry(text, &entry))
            return false;
        regs.push_back(std::move(entry));
        return true;
    });
    readTextValues(kCustomPathsKey, [this](const std::string& text) {
        paths.push_back(text);
        return true;
    });
}

bool CustomItems::save() const {
    std::vector<std::string> regTexts;
    regTexts.reserve(regs.size());
    for (const RegKeyRef& entry : regs)
        regTexts.push_back(formatRegEntry(entry));
    const bool regsSaved = saveNumberedList(HKEY_CURRENT_USER, kCustomRegsKey, regTexts) == ERROR_SUCCESS;
    const bool pathsSaved = saveNumberedList(HKEY_CURRENT_USER, kCustomPathsKey, paths) == ERROR_SUCCESS;
    return regsSaved && pathsSaved;
}

} // namespace sb
