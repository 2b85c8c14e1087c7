/*
 * Checks the Base64, ASCII85, run-length and XMP routines against independent references:
 * command-line peers for the text encodings, a small decoder written here for run lengths, and
 * values worked out by hand. Inputs() supplies the shared byte strings, which go through the
 * library's encoder and, via temporary files, through the peer. Line breaks and end marks are
 * checked separately and then removed where the peer writes them differently, so the encoded
 * characters can be compared directly.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "core/encodings.h"
#include "core/streams.h"
#include "support/peers.h"

namespace {

std::string EncodedBytes(TMemoryStream& m) {
  // Takes the whole content from the start, wherever the stream's position stands, and keeps zero
  // bytes because the length is passed along.
  return std::string(reinterpret_cast<const char*>(m.Memory()), static_cast<size_t>(m.Size()));
}

// The inputs every encoder is checked on.
std::vector<std::string> Inputs() {
  // Lengths 0 to 6 leave all possible remainders for groups of 3 and of 4 bytes. The zero strings
  // exercise the ASCII85 short form for four zero bytes, both as whole groups and with a
  // remainder. 57 bytes make exactly one Base64 line of 57 / 3 * 4 = 76 characters, and 58 spill
  // onto a second.
  std::vector<std::string> v = {"",
                                "f",
                                "fo",
                                "foo",
                                "foob",
                                "fooba",
                                "foobar",
                                std::string(4, '\0'),
                                std::string(5, '\0'),
                                std::string(9, '\0') + "abc" + std::string(4, '\0'),
                                "\xFF",
                                "\xFF\xFF\xFF\xFF",
                                std::string(57, 'x'),
                                std::string(58, 'y')};
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  v.push_back(all);
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 gen(7);
  std::string noise(1001, '\0');
  for (char& c : noise) c = static_cast<char>(gen());
  v.push_back(noise);
  return v;
}

// Output of a command run over files holding the data, one argument each;
// nullopt when the tool is missing.
std::optional<std::string> Peer(const std::string& command, const std::vector<std::string>& data) {
  std::vector<std::string> names;
  std::string args;
  for (const std::string& d : data) {
    // mkstemp replaces the X characters in place, so the name must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/kqpeerXXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    // The unnamed stream is closed at the end of this statement, which puts the data on disk
    // before the command reads it.
    std::ofstream(name, std::ios::binary) << d;
    names.push_back(name);
    args += std::string(" ") + name;
  }
  FILE* p = ::popen((command + args + " 2>/dev/null").c_str(), "r");
  std::string out;
  if (p) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  }
  // pclose waits for the command, so the files are removed only once it has finished. A command
  // that could not be started counts as a failure through -1.
  const int status = p ? ::pclose(p) : -1;
  for (const std::string& n : names) ::unlink(n.c_str());
  if (status != 0) return std::nullopt;
  return out;
}

std::string WithoutCR(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

std::string Base64(const std::string& data, int32_t lineLength) {
  // The explicit size lets zero bytes inside the data through.
  TKQMemStream in(data.data(), static_cast<int64_t>(data.size()));
  TMemoryStream out;
  KQBase64EncodeStream(in, out, lineLength);
  return EncodedBytes(out);
}

std::string Unbase64(const std::string& text) {
  TKQMemStream in(text.data(), static_cast<int64_t>(text.size()));
  TMemoryStream out;
  KQBase64DecodeStream(in, out);
  return EncodedBytes(out);
}

// Reference decoder of the PostScript RunLengthDecode filter.
std::string RunLengthDecode(const std::vector<uint8_t>& enc) {
  std::string out;
  size_t i = 0;
  while (i < enc.size() && enc[i] != 128) {
    // A length byte n below 128 announces n + 1 plain bytes; above 128 the next byte is repeated
    // 257 - n times, so 0xFC = 252 means five copies. 128 itself ends the data and is caught by
    // the loop condition.
    const int n = enc[i++];
    if (n < 128) {
      out.append(reinterpret_cast<const char*>(&enc[i]), static_cast<size_t>(n + 1));
      i += static_cast<size_t>(n + 1);
    } else {
      out.append(static_cast<size_t>(257 - n), static_cast<char>(enc[i++]));
    }
  }
  return out;
}

}  // namespace

TEST(Base64, MatchesThePeerEncoderLineForLine) {
  KQ_REQUIRE_PEERS("base64");
  for (const std::string& data : Inputs()) {
    const std::string ours = Base64(data, 76);
    // The last line carries a line end too, but empty input gives no output at all, not even a
    // line end.
    if (!data.empty()) {
      EXPECT_EQ(ours.substr(ours.size() - 2), "\r\n");
    } else {
      EXPECT_EQ(ours, "");
    }
    const auto peer = Peer("base64 -w 76", {data});
    ASSERT_TRUE(peer) << "base64 failed";
    // Only the carriage returns are dropped, so the position of each line break still has to agree
    // with the peer.
    EXPECT_EQ(WithoutCR(ours), *peer) << data.size() << " bytes";
    EXPECT_EQ(Unbase64(ours), data) << data.size() << " bytes";
    // Our decoder also reads the peer's text with LF line ends.
    EXPECT_EQ(Unbase64(*peer), data) << data.size() << " bytes";
  }
}

TEST(Base64, LineLengths) {
  // 57 of the 58 bytes form 19 groups "YWFh", which fill the 76 characters; the last byte becomes
  // "YQ==" on its own line. The string of Y characters is merely a base that replace overwrites
  // completely.
  EXPECT_EQ(Base64(std::string(58, 'a'), 76), std::string(19 * 4, 'Y').replace(0, 76, [] {
    std::string line;
    for (int i = 0; i < 19; ++i) line += "YWFh";
    return line;
  }()) + "\r\nYQ==\r\n");
  struct Case {
    int32_t lineLength;
    size_t bytes;
    std::vector<size_t> lines;  // characters per line
  };
  // A line is never cut inside a group of four, so the length is rounded up: 6 gives lines of 8.
  // Zero and negative lengths still give one group per line.
  const Case cases[] = {{76, 58, {76, 4}}, {76, 57, {76}}, {4, 7, {4, 4, 4}}, {6, 9, {8, 4}},
                        {0, 6, {4, 4}},    {-5, 3, {4}},   {1000, 30, {40}}};
  for (const Case& c : cases) {
    const std::string out = Base64(std::string(c.bytes, 'z'), c.lineLength);
    std::vector<size_t> lines;
    size_t start = 0;
    for (size_t at; (at = out.find("\r\n", start)) != std::string::npos; start = at + 2)
      lines.push_back(at - start);
    // The loop stops after the last line end found, so this shows that no characters follow it.
    EXPECT_EQ(start, out.size());
    EXPECT_EQ(lines, c.lines) << c.lineLength << " / " << c.bytes;
  }
}

TEST(Base64, DecoderToleratesBlanksJunkAndMissingPadding) {
  struct Case {
    std::string text, expected;
  };
  // In "*m9v" the star counts as six zero bits, which gives 02 6F 6F. In "Zm9vYg" the tail holds
  // 12 bits and yields one byte, while the single Y in "Zm9vY" holds 6 and yields none.
  const Case cases[] = {
      {"Zm9v\r\nYmFy\r\n", "foobar"},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {" Z m 9 v\b\n", "foo"},
      {"Zm9vYg", "foob"},                        // unpadded tail
      {"Zm9vY", "foo"},                          // a lone character carries no byte
      {"*m9v", std::string("\x02\x6F\x6F", 3)},  // outside the alphabet: 0
      {"", ""},
      {"\r\n \r\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Unbase64(c.text), c.expected) << c.text;
  // Decoding starts at the source's position.
  const std::string text = "junkZm9v";
  TKQMemStream in(text.data(), 8);
  in.SetPosition(4);
  TMemoryStream out;
  KQBase64DecodeStream(in, out);
  EXPECT_EQ(EncodedBytes(out), "foo");
}

TEST(Base64, FullDestinationIsReported) {
  // On Linux, writes to this device fail as if the disk were full, so the encoder has to pass the
  // error on instead of losing data silently.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  TKQWideFileStream full("/dev/full", fmOpenWrite);
  const std::string data(100, 'q');
  TKQMemStream in(data.data(), 100);
  EXPECT_THROW(KQBase64EncodeStream(in, full, 76), EWriteError);
}

TEST(ASCII85, MatchesThePeerEncoder) {
  KQ_REQUIRE_PEERS("/usr/bin/python3");
  // One run for all inputs: each encoding on its own line (the peer's has no breaks).
  const std::vector<std::string> inputs = Inputs();
  // A newline is not an ASCII85 character, so it can separate the results. The files keep the
  // order of the inputs, which lets line k be matched with input k.
  const auto peer = Peer(
      "/usr/bin/python3 -c \"import base64,sys; [sys.stdout.write(base64.a85encode("
      "open(f,'rb').read()).decode() + '\\n') for f in sys.argv[1:]]\"",
      inputs);
  ASSERT_TRUE(peer) << "the peer encoder failed";
  std::vector<std::string> peerLines;
  for (size_t start = 0, at; (at = peer->find('\n', start)) != std::string::npos; start = at + 1)
    peerLines.push_back(peer->substr(start, at - start));
  for (size_t k = 0; k < inputs.size(); ++k) {
    const std::string& data = inputs[k];
    const auto* src = reinterpret_cast<const uint8_t*>(data.data());
    // The encoder gets no buffer size, so the bound is what the caller has to rely on; the
    // assertion after the call checks that it was large enough.
    std::vector<uint8_t> dest(static_cast<size_t>(KQASCII85EncodeBound(int32_t(data.size()))));
    int32_t written = 0;
    const int32_t n = KQASCII85Encode(src, static_cast<int32_t>(data.size()), dest.data(), written);
    ASSERT_LE(n, static_cast<int32_t>(dest.size()));
    const std::string ours(reinterpret_cast<const char*>(dest.data()), static_cast<size_t>(n));
    ASSERT_EQ(ours.substr(ours.size() - 4), "~>\r\n");
    const std::string body = ours.substr(0, ours.size() - 4);
    // Lines break after the group that takes them past 74 characters.
    size_t start = 0;
    // A line of 74 characters still takes another group of up to 5, which gives 79, and a break
    // needs at least 75.
    for (size_t at; (at = body.find("\r\n", start)) != std::string::npos; start = at + 2) {
      EXPECT_GE(at - start, 75u);
      EXPECT_LE(at - start, 79u);
    }
    EXPECT_LE(body.size() - start, 79u);
    std::string joined;
    for (char c : body)
      if (c != '\r' && c != '\n') joined += c;
    // The counter covers the encoded characters without line breaks or the end mark, unlike the
    // return value, which counts all bytes stored.
    EXPECT_EQ(written, static_cast<int32_t>(joined.size()));
    EXPECT_EQ(KQASCII85Encode(src, static_cast<int32_t>(data.size())), ours);
    ASSERT_EQ(peerLines.size(), inputs.size());
    EXPECT_EQ(joined, peerLines[k]) << data.size() << " bytes";
  }
}

TEST(ASCII85, HandWorkedValues) {
  struct Case {
    std::string data, text;
  };
  // The byte FF is padded to FF000000, whose first two base-85 digits are both 81, and 81 + 33 is
  // the letter r. A tail of one byte yields two characters.
  const Case cases[] = {
      {std::string(4, '\0'), "z~>\r\n"},
      {"\xFF", "rr~>\r\n"},
      {std::string(1, '\0'), "!!~>\r\n"},  // a short zero group is not "z"
      {"", "~>\r\n"},
  };
  for (const Case& c : cases) {
    int32_t written = 10;  // the caller's counter only grows
    std::vector<uint8_t> dest(64);
    const int32_t n = KQASCII85Encode(reinterpret_cast<const uint8_t*>(c.data.data()),
                                      static_cast<int32_t>(c.data.size()), dest.data(), written);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest.data()), static_cast<size_t>(n)),
              c.text);
    // The end mark and its line end make up the 4 that are not counted: for "z" n is 5 and the
    // counter goes from 10 to 11.
    EXPECT_EQ(written, 10 + n - 4);
  }
}

TEST(RunLength, HandWorkedValues) {
  struct Case {
    std::vector<uint8_t> data, encoded;
  };
  // A run of 5 is stored as 257 - 5 = 0xFC and a block of 3 plain bytes as 3 - 1 = 2. In the 1, 2,
  // 3, 3 row the first 3 already belongs to the plain block, so the second one is left over as a
  // block of its own.
  const Case cases[] = {
      {{0x41, 0x41, 0x41, 0x41, 0x41}, {0xFC, 0x41, 0x80}},
      {{1, 2, 3}, {0x02, 1, 2, 3, 0x80}},
      {{}, {0x80}},
      {{9}, {0x00, 9, 0x80}},
      {{7, 7}, {0xFF, 7, 0x80}},
      // A literal block runs on while the next byte differs from the one before.
      {{1, 2, 3, 3}, {0x02, 1, 2, 3, 0x00, 3, 0x80}},
      {{5, 5, 6}, {0xFF, 5, 0x00, 6, 0x80}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(KQRunLengthEncode(c.data.data(), static_cast<int32_t>(c.data.size())), c.encoded);

  // Runs and literal blocks stop at 128 bytes.
  const std::vector<uint8_t> run(300, 0xAA);
  // 300 splits into 128 + 128 + 44, with length bytes 257 - 128 = 0x81 and 257 - 44 = 0xD5.
  EXPECT_EQ(KQRunLengthEncode(run.data(), 300),
            (std::vector<uint8_t>{0x81, 0xAA, 0x81, 0xAA, 0xD5, 0xAA, 0x80}));
  std::vector<uint8_t> ramp(200);
  for (int i = 0; i < 200; ++i) ramp[i] = static_cast<uint8_t>(i);
  const auto enc = KQRunLengthEncode(ramp.data(), 200);
  // The 200 distinct bytes split into 128 and 72, each block led by its length minus one, with the
  // end mark last. The second length byte therefore sits at index 129 and holds 71.
  ASSERT_EQ(enc.size(), 1u + 128 + 1 + 72 + 1);
  EXPECT_EQ(enc[0], 127);
  EXPECT_EQ(enc[129], 71);
}

TEST(RunLength, RoundTripsWithinTheBound) {
  // The costliest layout: literal blocks of two bytes, each cut by a repeat.
  std::vector<uint8_t> pairs = {0};
  // The bytes run 0, 1, 1, 2, 2 and so on, and the encoder groups them as (0, 1), (1, 2), (2, 3).
  // Each two bytes cost three, so the 1000 bytes grow to 1500 plus the end mark.
  for (int i = 1; i < 500; ++i) pairs.insert(pairs.end(), {uint8_t(i), uint8_t(i)});
  pairs.push_back(7);
  const auto worst = KQRunLengthEncode(pairs.data(), static_cast<int32_t>(pairs.size()));
  EXPECT_LE(static_cast<int64_t>(worst.size()),
            KQRunLengthEncodeBound(static_cast<int32_t>(pairs.size())));
  EXPECT_EQ(RunLengthDecode(worst), std::string(pairs.begin(), pairs.end()));

  std::mt19937 gen(99);
  for (int trial = 0; trial < 200; ++trial) {
    // Length 0 can come up as well, and then the output is the end mark alone.
    std::vector<uint8_t> data(std::uniform_int_distribution<size_t>(0, 2000)(gen));
    // Few distinct values make runs; noise makes literal blocks.
    const int spread = trial % 2 ? 3 : 256;
    for (auto& b : data) b = static_cast<uint8_t>(gen() % spread);
    const auto enc = KQRunLengthEncode(data.data(), static_cast<int32_t>(data.size()));
    EXPECT_LE(static_cast<int64_t>(enc.size()),
              KQRunLengthEncodeBound(static_cast<int32_t>(data.size())));
    EXPECT_EQ(enc.back(), 128);
    EXPECT_EQ(RunLengthDecode(enc), std::string(data.begin(), data.end()));
  }
}

TEST(XMP, FindsReadsAndBuildsTheBlock) {
  const std::string packet = "<x:xmpmeta>hello</x:xmpmeta>";
  const std::vector<uint8_t> block = KQBuildXMPMarker(packet);
  ASSERT_EQ(block.size(), packet.size() + 29);
  // The string is read up to the first zero byte, so this also shows that the identifier is
  // terminated inside the 29-byte header.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data())), kKQXMPIdentifier);
  // The result points into the block itself, so it is valid only as long as the block is.
  EXPECT_EQ(KQFindXMPPacket(block.data(), static_cast<int64_t>(block.size())), block.data() + 29);
  std::string xmp;
  EXPECT_TRUE(KQReadXMPMarker(block.data(), static_cast<int64_t>(block.size()), xmp));
  EXPECT_EQ(xmp, packet);
  // Too short, or another identifier: no XMP.
  EXPECT_EQ(KQFindXMPPacket(block.data(), 29), nullptr);
  std::vector<uint8_t> other = block;
  // One changed byte in the identifier is enough for refusal, though the packet behind it is
  // intact. The change is made on a copy to leave block as it was.
  other[5] = 'X';
  EXPECT_FALSE(KQReadXMPMarker(other.data(), static_cast<int64_t>(other.size()), xmp));
  EXPECT_EQ(KQFindXMPPacket(nullptr, 100), nullptr);
  const std::vector<uint8_t> empty = KQBuildXMPMarker("");
  ASSERT_EQ(empty.size(), 29u);
  EXPECT_FALSE(KQReadXMPMarker(empty.data(), 29, xmp));  // an empty packet is below the minimum
}
