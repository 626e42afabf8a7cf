/*
 * Tests read_bridge_message, which turns one WebSocket frame into a call, into a refusal that
 * still names the request's id, or into a drop that carries a reason for the log. The helper read
 * flattens that variant into an Outcome, so that one table can compare the kind, id and error.
 * Every row is read both as a text frame and as a binary frame, and both must give the same
 * outcome.
 */
#include "shell/bridge_message.hpp"

#include <gtest/gtest.h>

#include <string>

namespace lumavrik::shell {
namespace {

using nlohmann::json;

// What one message becomes: a call (its id), a refusal (its id and a part of its error), or nothing.
struct Outcome {
  enum { Call, Refusal, Drop } kind;
  std::string id;
  std::string error;
};

// The id comes back as JSON text: 14 stays "14", while the string a-1 comes back with its quotes
// as "\"a-1\"".
Outcome read(std::string_view bytes, FrameKind kind = FrameKind::Text) {
  auto message = read_bridge_message(bytes, kind);
  if (auto* call = std::get_if<BridgeCall>(&message)) return {Outcome::Call, call->id, ""};
  if (auto* refused = std::get_if<BridgeRefusal>(&message))
    return {Outcome::Refusal, refused->id, refused->message};
  // For a drop, the error field holds the reason meant for the log, not a refusal message.
  return {Outcome::Drop, "", std::get<BridgeDrop>(message).reason};
}

TEST(BridgeMessage, OnlyAWholeJsonTextIsACallAndAFaultyOneIsRefusedWhenItsIdComesFirst) {
  // The nesting here is 100 levels deep, past the limit of 64 named in the expected error.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  struct Case {
    std::string bytes;
    decltype(Outcome::kind) kind;
    std::string id;
    std::string error;  // a part of the refusal
  } cases[] = {
      {R"({"id":14,"cmd":"get_settings"})", Outcome::Call, "14", ""},
      {std::string(R"({"id":14,"cmd":"get_settings"})") + std::string("\0garbage", 8), Outcome::Refusal, "14",
       "invalid message: JSON text holds a NUL byte"},
      {std::string(R"({"id":15,"cmd":"rename_game","args":{"gameId":1,"title":"a)") + std::string("\0", 1) +
           "\"}}",
       Outcome::Refusal, "15", "invalid message: JSON text holds a NUL byte"},
      // What the page's JSON.stringify makes of a text holding half of a surrogate pair.
      {R"({"id":3,"cmd":"rename_game","args":{"gameId":1,"title":"\ud800"}})", Outcome::Refusal, "3",
       "surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
      {R"({"id":"a-1","shell":"dialog.open","args":{"title":"\udc00"}})", Outcome::Refusal, "\"a-1\"",
       "invalid message: "},
      {R"({"id":9,"cmd":"echo","args":{"deep":)" + deep + "}}", Outcome::Refusal, "9",
       "deeper than 64 levels"},
      {R"({"id":4,"cmd":"echo"} {"id":5})", Outcome::Refusal, "4", "invalid message: "},
      {R"({"id":6,"cmd":"echo")", Outcome::Refusal, "6", "invalid message: "},
      // No usable id before the fault: nobody to tell.
      {R"({"cmd":"rename_game","args":{"title":"\ud800"},"id":3})", Outcome::Drop, "", ""},
      {R"({"args":{"id":5,"t":"\ud800"},"cmd":"x"})", Outcome::Drop, "", ""},
      {R"({"id":{"n":1},"cmd":"x","args":"\ud800"})", Outcome::Drop, "", ""},
      {R"({"id":[1],"cmd":"x","args":"\ud800"})", Outcome::Drop, "", ""},
      {R"({"id":null,"cmd":"x","args":"\ud800"})", Outcome::Drop, "", ""},
      {R"({"id":1e400,"cmd":"x"})", Outcome::Drop, "", ""},
      {R"([{"id":7},"\ud800"])", Outcome::Drop, "", ""},
      {"{\"id\":" + deep + ",\"cmd\":\"x\"}", Outcome::Drop, "", ""},
      {"not json", Outcome::Drop, "", ""},
  };
  // A refusal needs an id read before the fault. The drop rows put the id after the fault, or use
  // an id that is an object, an array, null, a number too large for a double, a top-level array,
  // or a nesting too deep.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 80));
    for (auto kind : {FrameKind::Text, FrameKind::Binary}) {
      auto outcome = read(c.bytes, kind);
      EXPECT_EQ(outcome.kind, c.kind);
      EXPECT_EQ(outcome.id, c.id);
      if (c.kind == Outcome::Refusal) {
        EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
      }
    }
  }
}

TEST(BridgeMessage, ADroppedMessageIsLoggedWithAShortReasonAndNoneOfItsBytes) {
  // The fault in the title comes before the id, so the message is dropped. The 10,000 filler bytes
  // check that the logged reason stays short.
  auto outcome = read("{\"cmd\":\"rename_game\",\"args\":{\"title\":\"Pok\xE9mon " +
                      std::string(10'000, 'x') + "\"},\"id\":3}");
  ASSERT_EQ(outcome.kind, Outcome::Drop);
  // The reason starts with a fixed French prefix, quotes nothing of the message and stays within
  // 300 bytes.
  EXPECT_TRUE(outcome.error.starts_with("Pont : message text ignoré, ")) << outcome.error;
  EXPECT_EQ(outcome.error.find("Pok"), std::string::npos) << outcome.error;
  EXPECT_LE(outcome.error.size(), 300u);
}

}  // namespace
}  // namespace lumavrik::shell
