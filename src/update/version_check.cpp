// The version check: one short request, then a whole-text match. It runs on the window thread before the main
// window exists, so every failure is quiet and reads as "no newer version".
#include "update/version_check.h"

#include "update/web_reader.h"

#include <boost/regex.hpp>

#include <exception>
#include <utility>

namespace sb::update {

namespace {

constexpr const char* kSignaturePrefix = "ed25519=";

// The first line after the version line that starts with "ed25519=", without its line end.
std::string signatureLine(const std::string& text) {
    std::size_t pos = text.find('\n');
    while (pos != std::string::npos) {
        const std::size_t start = pos + 1;
        const std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.starts_with(kSignaturePrefix))
            return line.substr(std::char_traits<char>::length(kSignaturePrefix));
        pos = end;
    }
    return {};
}

} // namespace

bool parseUpdateInfo(const std::string& text, std::string* version, std::string* signature) {
    static const boost::regex pattern("^version\\=([0-9]+\\.[0-9]+).*$", boost::regex::perl);
    boost::smatch match;
    if (!boost::regex_match(text, match, pattern))
        return false;
    *version = match[1].str();
    *signature = signatureLine(text);
    return true;
}

VersionCheck::VersionCheck(std::string infoUrl, std::string ownVersion)
    : m_infoUrl(std::move(infoUrl))
    , m_ownVersion(std::move(ownVersion)) {}

bool VersionCheck::check() {
    if (m_infoUrl.empty())
        return false;
    try {
        WebReader reader(m_infoUrl, kCheckUserAgent);
        if (!reader.open())
            return false;
        std::string text(WebReader::kChunkSize, '\0');
        std::size_t filled = 0;
        while (filled < text.size()) {
            const std::size_t n = reader.read(text.data() + filled, text.size() - filled);
            if (n == 0)
                break;
            filled += n;
        }
        text.resize(filled);
        std::string version;
        std::string signature;
        if (!parseUpdateInfo(text, &version, &signature))
            return false;
        m_offered = std::move(version);
        m_signature = std::move(signature);
        return m_offered != m_ownVersion;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace sb::update
