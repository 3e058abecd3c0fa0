/*
 * Wraps an engine Config that each Options owns alone: copying duplicates it, moving hands it over
 * and leaves the source without one. It starts from the defaults, a named preset or JSON text, and
 * can be written back as JSON.
 */
#include "halvex/options.h"

#include "api/access.h"
#include "config/config.h"
#include "config/json_reader.h"
#include "config/json_writer.h"
#include "config/presets.h"

namespace halvex {

Options::Options() : config_(std::make_unique<hx::Config>(hx::Config::default_config())) {}
Options::Options(std::unique_ptr<hx::Config> config) : config_(std::move(config)) {}
Options::Options(const Options& other) : config_(std::make_unique<hx::Config>(*other.config_)) {}
Options& Options::operator=(const Options& other) {
  // The copy is made before the old Config is let go, so an allocation that throws leaves this
  // object unchanged.
  if (this != &other) config_ = std::make_unique<hx::Config>(*other.config_);
  return *this;
}
Options::Options(Options&& other) noexcept = default;
Options& Options::operator=(Options&& other) noexcept = default;
Options::~Options() = default;

Result<Options> Options::preset(std::string_view name) {
  auto config = hx::preset_config(name);
  if (!config) {
    return hx::fail(hx::Error::invalid_input("unknown configuration preset '" + std::string(name) +
                                             "' (memory_optimized or performance_optimized)"));
  }
  return Options(std::make_unique<hx::Config>(std::move(*config)));
}

Result<Options> Options::from_json(std::string_view json) {
  auto parsed = hx::parse_config_json(json);
  if (!parsed) return hx::fail(hx::Error::configuration(parsed.error().to_string()));
  // Parsing alone is not enough: a Config that validate() refuses never becomes an Options, and
  // that error is returned as it is.
  HX_TRY(parsed->validate());
  return Options(std::make_unique<hx::Config>(std::move(*parsed)));
}

std::string Options::to_json() const { return hx::config_to_json(*config_); }

}  // namespace halvex
