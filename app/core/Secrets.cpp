#include "app/core/Secrets.h"

#include "zip/QBSHA1.h"

namespace kv58 {

bool SecretMatches(const SecretHash& secret, std::string_view text) {
  const auto key = zip::Pbkdf2HmacSha1(text, secret.Salt, secret.Iterations, secret.Key.size());
  // Every byte is compared, whatever the first difference, so the time of a
  // refusal tells nothing about how much of the key matched.
  std::uint8_t difference = 0;
  for (std::size_t i = 0; i < secret.Key.size(); ++i) difference |= key[i] ^ secret.Key[i];
  return difference == 0;
}

}  // namespace kv58
