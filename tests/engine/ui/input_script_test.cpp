/*
 * Checks the scripts that play input and test the interface: first that a faulty line is refused
 * with its file, line number and reason, then that whole scripts run against a small scene.
 * Parsing needs no world; playing attaches the parsed script to the event system and steps frames
 * until it finishes or fails.
 */
#include "engine/ui/input_script.h"
#include "engine/ui/ui.h"
#include "support/harness.h"

using namespace engine;

namespace {

TEST(InputScriptForm, ALineThatIsNotUnderstoodIsNamedWithItsLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"wait-for active A\nfly away", "s.input:2: unknown command fly"},
      {"press", "s.input:1: press takes one point"},
      {"key-down shift", "s.input:1: not a key"},
      {"expect text A", "s.input:1: not a condition"},
      {"expect log \"open", "s.input:1: a quote is not closed"},
      {"at soon click A", "s.input:1: at needs a time or frame number"},
      {"drag A B", "s.input:1: drag takes: drag POINT to POINT"},
      {"click A finger 12", "s.input:1: fingers are 0 to 9"},
  };
  for (const Case& c : cases) {
    InputScript script;
    std::string error;
    EXPECT_FALSE(script.parse(c.text, "s.input", error)) << c.text;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " -> " << error;
  }
}

class InputScriptTest : public testing_support::WorldTest {
 protected:
  void SetUp() override {
    WorldTest::SetUp();
    // The raw string keeps the backslashes for the JSON parser, so the label reads say "hi".
    // Hidden is active from the start and blocks the box until it closes.
    ASSERT_TRUE(world().scenes().load_text("s", R"({"objects": [
      {"id": "canvas", "name": "Canvas", "components": [{"type": "Canvas"}], "children": [
        {"id": "label", "name": "Label", "components": [{"type": "RectTransform"}, {"type": "Text", "text": "say \"hi\""}]},
        {"id": "box", "name": "Box", "components": [
          {"type": "RectTransform", "size": [200, 100]}, {"type": "Image"},
          {"type": "Button", "on_click": [{"target": "@hidden", "component": "Popup", "call": "back"}]}]},
        {"id": "hidden", "name": "Hidden", "components": [{"type": "RectTransform"}, {"type": "Popup"}]}]}]})",
                                           "s.json"))
        << world().scenes().last_error();
  }
  /// Plays a script to its end (or 10 s); returns its failure, empty when it played through.
  std::string play(const std::string& text) {
    InputScript script;
    std::string error;
    if (!script.parse(text, "s.input", error)) return error;
    script.attach(events());
    for (int i = 0; i < 600 && !script.finished() && !script.failed(); ++i) frames(1);
    // A script still waiting after 600 frames returns a text as well, so a hang cannot pass for
    // success.
    return script.failed() ? script.failure() : script.finished() ? "" : "unfinished at " + script.waiting_at();
  }
};

TEST_F(InputScriptTest, ExpectationsPassOrFailWithWhatWasFound) {
  struct Case {
    std::string script;
    std::string failure;  // empty: it plays through
  };
  // The last script fails on purpose at its final line: reaching that message proves that the
  // popup closed and the box could then be clicked.
  const Case cases[] = {
      {"expect text Canvas/Label \"say \\\"hi\\\"\"", ""},
      {"expect text Canvas/Label bye", "s.input:1: expect text Canvas/Label bye: the text is \"say \"hi\"\""},
      {"expect active Canvas/Nothing", "there is no such object"},
      {"click Canvas/Nothing", "there is no object Canvas/Nothing"},
      {"wait 0.5\nexpect pose Canvas x > 1", "s.input:2: expect pose Canvas x > 1: it is 0"},
      // While the popup is up only its own elements take the pointer: the box behind it is not
      // shown, to a click as to an expectation; the back key closes the popup.
      {"expect active Canvas/Box", "Canvas/Box is not shown (behind Canvas/Hidden)"},
      {"click Canvas/Box", "Canvas/Box is not shown (behind Canvas/Hidden)"},
      {"wait-for active Canvas/Box within 0.2", "not so within 0.2 s: Canvas/Box is not shown (behind Canvas/Hidden)"},
      {"key escape\nwait-for inactive Canvas/Hidden within 0.5\nexpect active Canvas/Box\nclick Canvas/Box\nwait 0.1\n"
       "expect pref none 1",
       "expect pref none 1: the key is not stored"},
  };
  // The cases share one world. The last one closes Hidden, so cases that need the box blocked must
  // stand before it.
  for (const Case& c : cases) {
    std::string failure = play(c.script);
    // Success is compared exactly, because searching for an empty string would match any failure.
    if (c.failure.empty())
      EXPECT_EQ(failure, "") << c.script;
    else
      EXPECT_NE(failure.find(c.failure), std::string::npos) << c.script << " -> " << failure;
  }
}

}  // namespace
