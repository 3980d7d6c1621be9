// The lenient number parse and the rounding to the settings' integers on any text, held to
// the plain model of the same rules.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz_check.h"
#include "number_model.h"
#include "settings/number_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const double parsed = settings::LenientNumber(text);
  const fuzz::ModelNumber model = fuzz::ModelLenientNumber(text);
  if (model.exact) FUZZ_CHECK(parsed == model.value);
  FUZZ_CHECK(settings::ToInt32(parsed) == fuzz::ModelToInteger<std::int32_t>(model.value));
  FUZZ_CHECK(settings::ToInt16(parsed) == fuzz::ModelToInteger<std::int16_t>(model.value));
  // MinBan: the parsed number times 600, rounded once.
  FUZZ_CHECK(settings::ToInt32(parsed * 600.0) == fuzz::ModelToInteger<std::int32_t>(model.value * 600.0));

  // The rounding alone, on whatever double the first bytes spell.
  if (size >= sizeof(double)) {
    double any;
    std::memcpy(&any, data, sizeof any);
    if (std::isfinite(any)) FUZZ_CHECK(settings::RoundHalfEven(any) == std::nearbyint(any));
  }
  return 0;
}
