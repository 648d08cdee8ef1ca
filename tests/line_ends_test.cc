// Line ends that mail changed on the way, restored in a part body: each
// form gives back the body it was made for, whatever pieces it comes in,
// and the checksums of every form are those of the restored bodies.
#include "partfile/line_ends.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/crc32.h"

namespace ruvo {
namespace {

// A body through one restorer, in pieces cut at the given offsets.
std::string restored(const std::string& body, BodyForm form, const std::vector<size_t>& cuts = {}) {
  LineEndRestorer restorer(form);
  std::string out;
  std::vector<uint8_t> room(LineEndRestorer::room_for(body.size()) + 2);
  size_t from = 0;
  std::vector<size_t> ends = cuts;
  ends.push_back(body.size());
  for (size_t end : ends) {
    size_t made =
        restorer.put(reinterpret_cast<const uint8_t*>(body.data()) + from, end - from, room.data());
    out.append(reinterpret_cast<const char*>(room.data()), made);
    from = end;
  }
  size_t made = restorer.finish(room.data());
  out.append(reinterpret_cast<const char*>(room.data()), made);
  return out;
}

uint32_t checksum(const std::string& s) {
  return crc32_update(0, reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// Mail systems that turn CR LF into LF or into CR alone.
std::string replaced(std::string body, const std::string& line_end) {
  std::string out;
  for (size_t at = 0; at < body.size(); ++at) {
    if (body.compare(at, 2, "\r\n") == 0) {
      out += line_end;
      ++at;
    } else {
      out += body[at];
    }
  }
  return out;
}

// A body sent, what arrived, and the form that gives the body back; the
// forms "alone" are for a body cut between the CR and the LF of one line
// end, the CR in the part before or the LF in the part after.
TEST(LineEnds, EachFormGivesBackTheBodyItIsFor) {
  struct Case {
    const char* what;
    std::string sent;
    std::string line_end;  // what mail made of CR LF
    BodyForm form;
  };
  const Case cases[] = {
      {"LF alone", "one\r\ntwo\r\n\r\nthree", "\n", BodyForm::lf_restored},
      {"LF alone, first LF of a cut line end", "\nnext\r\nline\r\n", "\n",
       BodyForm::lf_restored_first_alone},
      {"CR alone", "one\r\ntwo\r\n\r\nthree", "\r", BodyForm::cr_restored},
      {"CR alone, last CR of a cut line end", "one\r\ntwo\r", "\r",
       BodyForm::cr_restored_last_alone},
      {"untouched", "one\r\ntwo\r\n", "\r\n", BodyForm::as_received},
      // Line ends already whole stay as they are in every form.
      {"whole under LF", "a\r\nb\r\n", "\r\n", BodyForm::lf_restored},
      {"whole under CR", "a\r\nb\r\n", "\r\n", BodyForm::cr_restored},
  };
  for (const Case& c : cases) {
    const std::string arrived = replaced(c.sent, c.line_end);
    EXPECT_EQ(restored(arrived, c.form), c.sent) << c.what;
    for (size_t cut = 0; cut <= arrived.size(); ++cut) {
      ASSERT_EQ(restored(arrived, c.form, {cut}), c.sent) << c.what << ", cut at " << cut;
    }
    if (c.form == BodyForm::as_received) continue;
    RestoredChecksums checksums;
    checksums.feed(reinterpret_cast<const uint8_t*>(arrived.data()), arrived.size());
    EXPECT_EQ(checksums.checksum(c.form), checksum(c.sent)) << c.what;
  }
  // The plain forms would have added what the cut kept apart.
  EXPECT_EQ(restored("\nnext\n", BodyForm::lf_restored), "\r\nnext\r\n");
  EXPECT_EQ(restored("two\r", BodyForm::cr_restored), "two\r\n");
}

// Bodies of CRs, LFs and letters, in pieces of random sizes: every form of
// them is the form of the whole, and the checksums fed in pieces are those
// of the restored bodies.
TEST(LineEnds, PiecesOfAnySizeGiveTheFormOfTheWhole) {
  std::mt19937 random(3);
  for (int round = 0; round < 300; ++round) {
    std::string body(random() % 200, 'x');
    for (char& c : body) c = "\r\nx"[random() % 3];
    if (round == 0) body = std::string(40000, '\r');  // past the checksums' pieces
    std::vector<size_t> cuts;
    for (size_t at = random() % 7; at < body.size(); at += 1 + random() % 9) cuts.push_back(at);
    RestoredChecksums checksums;
    size_t from = 0;
    for (size_t end : cuts) {
      checksums.feed(reinterpret_cast<const uint8_t*>(body.data()) + from, end - from);
      from = end;
    }
    checksums.feed(reinterpret_cast<const uint8_t*>(body.data()) + from, body.size() - from);
    for (BodyForm form : RESTORED_FORMS) {
      const std::string whole = restored(body, form);
      ASSERT_EQ(restored(body, form, cuts), whole) << "round " << round;
      ASSERT_LE(whole.size(), LineEndRestorer::room_for(body.size()));
      EXPECT_EQ(checksums.checksum(form), checksum(whole)) << "round " << round;
    }
  }
}

// Each form by its definition, a byte at a time.
std::string by_definition(const std::string& body, BodyForm form) {
  std::string out;
  const size_t n = body.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = body[i];
    const bool lone_lf =
        c == '\n' && (i == 0 ? form != BodyForm::lf_restored_first_alone : body[i - 1] != '\r');
    const bool lone_cr =
        c == '\r' && (i + 1 == n ? form != BodyForm::cr_restored_last_alone : body[i + 1] != '\n');
    const bool lf_form = form == BodyForm::lf_restored || form == BodyForm::lf_restored_first_alone;
    out += (lf_form ? lone_lf : lone_cr) ? std::string("\r\n") : std::string(1, c);
  }
  return out;
}

// Bodies of lines with their line ends mostly whole, and a few LFs or CRs
// alone among them, at every distance from the word boundaries of the
// restorer's stretches, in pieces of random sizes: every form is the one
// its definition gives.
TEST(LineEnds, MostlyWholeBodiesGiveTheFormsByTheirDefinition) {
  std::mt19937 random(4);
  for (int round = 0; round < 400; ++round) {
    std::string body;
    while (body.size() < 50 + random() % 300) {
      body += std::string(random() % 20, 'x');
      const unsigned pick = random() % 10;
      body += pick < 7 ? "\r\n" : pick < 8 ? "\n" : pick < 9 ? "\r" : "\r\r\n";
    }
    if (round % 2 == 1) body.erase(0, random() % 3);
    if (round % 3 == 1) body.resize(body.size() - random() % 3);
    std::vector<size_t> cuts;
    for (size_t at = random() % 40; at < body.size(); at += 1 + random() % 40) {
      cuts.push_back(at);
    }
    for (BodyForm form : RESTORED_FORMS) {
      const std::string expected = by_definition(body, form);
      ASSERT_EQ(restored(body, form), expected) << "round " << round;
      ASSERT_EQ(restored(body, form, cuts), expected) << "round " << round;
    }
  }
}

}  // namespace
}  // namespace ruvo
