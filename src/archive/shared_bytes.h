// A reference-counted byte buffer: chunks, boxes and registry value records are handed around as these.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace sb {

class SharedBytes {
public:
    SharedBytes()
        : m_bytes(std::make_shared<std::vector<std::uint8_t>>()) {}
    explicit SharedBytes(std::size_t size)
        : m_bytes(std::make_shared<std::vector<std::uint8_t>>(size)) {}
    SharedBytes(const void* data, std::size_t size)
        : m_bytes(std::make_shared<std::vector<std::uint8_t>>(static_cast<const std::uint8_t*>(data),
                                                              static_cast<const std::uint8_t*>(data) + size)) {}
    explicit SharedBytes(std::vector<std::uint8_t> bytes)
        : m_bytes(std::make_shared<std::vector<std::uint8_t>>(std::move(bytes))) {}

    std::uint8_t* data() { return m_bytes->data(); }
    const std::uint8_t* data() const { return m_bytes->data(); }
    std::size_t size() const { return m_bytes->size(); }
    bool empty() const { return m_bytes->empty(); }
    // Keeps the smaller of the old and new lengths; new bytes are zero.
    void resize(std::size_t size) { m_bytes->resize(size); }
    const std::vector<std::uint8_t>& vector() const { return *m_bytes; }
    std::vector<std::uint8_t>& vector() { return *m_bytes; }

private:
    std::shared_ptr<std::vector<std::uint8_t>> m_bytes;
};

} // namespace sb
