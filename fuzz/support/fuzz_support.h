// What several fuzz targets share: the real files under tests/data, a scratch
// folder of this process for inputs that must be files, and small readers of
// the input's leading bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hx {
class SchemaRegistry;
}

namespace hxfuzz {

std::span<const std::uint8_t> bytes_of(const std::uint8_t* data, size_t size);
std::string_view text_of(const std::uint8_t* data, size_t size);

// Takes the first byte of `input` (0 when empty) and drops it.
std::uint8_t take_byte(std::span<const std::uint8_t>& input);

// tests/data/cassandra-generated/<format>/<set>, and the folder of one table
// of it ("<table>-<id>").
std::filesystem::path generated_set(const std::string& format, const std::string& set);
std::filesystem::path generated_table_dir(const std::string& format, const std::string& set, const std::string& table);
// The Data.db of generation 1 in a table folder.
std::filesystem::path first_data_file(const std::filesystem::path& table_dir);

// The set's schema.cql loaded into a fresh registry.
std::shared_ptr<hx::SchemaRegistry> registry_for(const std::filesystem::path& set_dir);

// A folder of this process under the system's temporary folder, removed at exit.
const std::filesystem::path& scratch_dir();
// Writes `bytes` to `name` in the scratch folder and returns its path.
std::filesystem::path write_scratch(const std::string& name, std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> read_whole_file(const std::filesystem::path& path);

}  // namespace hxfuzz
