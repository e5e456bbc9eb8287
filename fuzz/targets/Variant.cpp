// Value streams (TORVVariant's stream form, db/core).
// Input: one byte of compare options (bit 0 ignore case, bit 1 partial
// key), then values in stream form one after the other. Each value that
// loads is compared with itself and its neighbour, read as 8-bit and UTF-16
// text, cast to every base type (the cast matrix), written back and read
// again equal.
#include <cstring>
#include <memory>
#include <vector>

#include "db/core/ORVCompressionStreams.h"
#include "db/core/ORVExcept.h"
#include "db/core/ORVVariant.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool ignoreCase = data[0] & 1, partial = data[0] & 2;
  TORVMemoryStream in;
  in.WriteBuffer(data + 1, static_cast<std::int64_t>(size - 1));
  in.SetPosition(0);
  std::vector<std::unique_ptr<TORVVariant>> values;
  while (in.Position() < in.Size() && values.size() < 64) {
    auto v = std::make_unique<TORVVariant>();
    try {
      v->LoadFromStream(in);
    } catch (const EORVException&) {
      break;
    }
    values.push_back(std::move(v));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const TORVVariant& v = *values[i];
    try {
      fuzz::Check(v.Compare(v, false, ignoreCase, false) == cmprEqual || v.IsNull(), "a value differs from itself");
      if (i > 0) v.Compare(*values[i - 1], true, ignoreCase, partial);
    } catch (const Exception&) {
      // Incomparable types and text that is no valid UTF-16 are refused.
    }
    try {
      v.GetDataAsAnsiString();
      v.GetDataAsWideString();
    } catch (const Exception&) {
      // Values with no text form.
    }
    for (int type = bftUnknown + 1; type < ORVBaseFieldTypeCount; ++type) {
      TORVVariant cast;
      cast.Assign(v, true);
      try {
        cast.Cast(static_cast<TORVBaseFieldType>(type));
      } catch (const Exception&) {
        // Conversions the matrix refuses (out of range, no such form).
      }
    }
    TORVMemoryStream out;
    v.SaveToStream(out);
    out.SetPosition(0);
    TORVVariant back;
    back.LoadFromStream(out);
    fuzz::Check(back.DataType() == v.DataType() && back.IsNull() == v.IsNull() && back.DataSize() == v.DataSize(),
                "a value reads back with another type or size");
    fuzz::Check(v.IsNull() || std::memcmp(back.pData(), v.pData(), static_cast<std::size_t>(v.DataSize())) == 0,
                "a value reads back with other bytes");
  }
  return 0;
}
