// The chaining modes as their definitions read, over a peer's block
// function: the independent composition the cipher tests compare against.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>

#include "db/core/tests/CipherTestUtil.h"

namespace cipher_test {

using BlockFn = std::function<void(std::uint8_t*)>;

// The modes as their definitions read, one byte or block at a time, over a
// peer's block function E (and D). State: the chaining value F, the work
// block W, the counter and its position.
struct ModeModel {
  int b;
  BlockFn e, d;
  Bytes f, w;
  Bytes nonce, stream;
  int pos;

  // The vector must hold one block, since Ef hands f to e as a whole block. pos starts at the
  // block size, meaning the stream block is used up, so the first cmCTR byte makes a fresh one.
  ModeModel(int blockSize, BlockFn enc, BlockFn dec, const Bytes& iv)
      : b(blockSize), e(std::move(enc)), d(std::move(dec)), f(iv), w(blockSize, 0), nonce(blockSize, 0),
        stream(blockSize, 0), pos(blockSize) {}

  // Enciphers a copy, because callers still need the old F afterwards, to shift it or to XOR it
  // into the tail's feedback.
  Bytes Ef() {
    Bytes x = f;
    e(x.data());
    return x;
  }
  void Shift(std::uint8_t last) {
    f.erase(f.begin());
    f.push_back(last);
  }

  Bytes Run(TCipherMode mode, Bytes in, bool decode) {
    Bytes out = in;
    // Bytes covered by whole blocks: 20 bytes with a 16-byte block give 16, leaving a tail of 4.
    std::size_t whole = in.size() / static_cast<std::size_t>(b) * static_cast<std::size_t>(b);
    switch (mode) {
      case cmCTS:
      case cmCBC:
      case cmCTSMAC:
      case cmCBCMAC: {
        bool mac = mode == cmCTSMAC || mode == cmCBCMAC;
        bool cts = mode == cmCTS || mode == cmCTSMAC;
        for (std::size_t i = 0; i < whole; i += b) {
          Bytes p(in.begin() + i, in.begin() + i + b), x(b);
          // The MAC modes take the enciphering branch in both directions, so decoding updates F
          // exactly as encoding does.
          if (decode && !mac) {
            Bytes c = p;
            d(c.data());
            for (int j = 0; j < b; ++j) out[i + j] = c[j] ^ f[j];
            // F changes only after the output loop above has used its old value. The cmCTS kinds
            // fold the old F into the new one, the cmCBC kinds replace it with the coded block.
            for (int j = 0; j < b; ++j) f[j] = cts ? (p[j] ^ f[j]) : p[j];
          } else {
            for (int j = 0; j < b; ++j) x[j] = p[j] ^ f[j];
            e(x.data());
            if (!mac) std::copy(x.begin(), x.end(), out.begin() + i);
            for (int j = 0; j < b; ++j) f[j] = cts ? (x[j] ^ f[j]) : x[j];
          }
        }
        // The tail is XORed with E(F), which is its own inverse, so encoding and decoding share
        // this step. F then becomes E(F) xor F whatever the tail's bytes are.
        if (whole < in.size()) {
          Bytes k = Ef();
          if (!mac)
            for (std::size_t i = whole; i < in.size(); ++i) out[i] = in[i] ^ k[i - whole];
          for (int j = 0; j < b; ++j) f[j] = k[j] ^ f[j];
        }
        break;
      }
      case cmCFB:
      case cmOFB:
      case cmCFBMAC:
        for (std::size_t i = 0; i < in.size(); ++i) {
          Bytes k = Ef();
          std::uint8_t o = in[i] ^ k[0];
          if (mode != cmCFBMAC) out[i] = o;
          if (mode == cmOFB)
            Shift(k[0]);
          else if (mode == cmCFB)
            Shift(decode ? in[i] : o);
          else
            Shift(o);
        }
        break;
      case cmCTR:
        for (std::size_t i = 0; i < in.size(); ++i) {
          if (pos == b) {
            // The counter is little-endian in the first 8 bytes, and a byte that wraps to 0
            // carries into the next. It is raised before use, so the first stream block is E(1),
            // not E(0).
            for (int j = 0; j < 8 && ++nonce[j] == 0; ++j) {
            }
            stream = nonce;
            e(stream.data());
            pos = 0;
          }
          out[i] = in[i] ^ stream[pos++];
        }
        break;
      case cmECB:
        for (std::size_t i = 0; i < whole; i += b) (decode ? d : e)(out.data() + i);
        if (whole < in.size()) {
          // Only the first bytes of w are replaced; the rest keep what the last short tail left
          // there, or zeros at first. The tail is enciphered when decoding too, so it does not
          // come back as plain text.
          std::copy(in.begin() + whole, in.end(), w.begin());
          e(w.data());
          std::copy(w.begin(), w.begin() + (in.size() - whole), out.begin() + whole);
        }
        break;
    }
    return out;
  }
};


template <class C>
std::pair<BlockFn, BlockFn> CryptoPPBlocks(const Bytes& key) {
  // Shared ownership keeps the keyed object alive as long as a copy of the lambda exists, and lets
  // std::function copy the lambda.
  auto enc = std::make_shared<typename C::Encryption>(key.data(), key.size());
  auto dec = std::make_shared<typename C::Decryption>(key.data(), key.size());
  return {[enc](std::uint8_t* p) { enc->ProcessBlock(p); }, [dec](std::uint8_t* p) { dec->ProcessBlock(p); }};
}

}  // namespace cipher_test
