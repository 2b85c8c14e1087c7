/*
 * Exercises the dictionary as a hash-bucketed store and as a reader of JSON and XML, both of which
 * end up in the same kind of tree. Values enter through Insert or Parse, typed getters and As
 * inspect the nodes, and Dump writes the tree back as JSON for exact comparison. That output
 * follows bucket order, so the expected strings depend on key hashes and the bucket count. Parse
 * reports bad text by returning false and keeps what it had read, while the typed getters throw
 * for a missing key or an unsuitable type.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "comma_locale.h"
#include "core/defs.h"
#include "core/dictionary.h"
#include "core/text_routines.h"
#include "support/bounded_child.h"

namespace {

// Gives null when the node has another dynamic type, so a null check doubles as a type check. The
// pointer is borrowed: the dictionary or list still owns the node.
template <typename T>
T* As(TObject* o) {
  return dynamic_cast<T*>(o);
}

}  // namespace

TEST(Dictionary, DumpIsCompactInBucketOrder) {
  TKQDictionary d;
  d.Insert("d", 2.5);
  d.Insert("b", "say \"hi\"");
  d.Insert("a", 1);
  d.Insert("c", true);
  // Single-letter keys hash to their code, so the buckets order them a..d.
  EXPECT_EQ(d.Dump(), R"({"a":1,"b":"say \"hi\"","c":true,"d":2.5})");
  // With a comma as the locale's decimal sign, 2.5 must still be written with a point, because a
  // comma would end the JSON number.
  TCommaLocale comma;
  EXPECT_EQ(d.Dump(), R"({"a":1,"b":"say \"hi\"","c":true,"d":2.5})");
}

TEST(Dictionary, BucketCountAndEnumeration) {
  struct Case {
    // 100 and 9 move up to the next primes, 101 and 11, whereas 104 is used as asked although it
    // is not prime. 0 becomes 1, since a key's bucket is its hash modulo the count and a zero
    // count has no remainder.
    uint32_t asked, used;
  } cases[] = {{103, 103}, {100, 101}, {9, 11}, {104, 104}, {0, 1}, {1, 1}};
  for (const Case& c : cases) {
    TKQDictionary d(c.asked);
    EXPECT_TRUE(d.IsEmpty());
    d.Insert("k", 1);
    EXPECT_EQ(d.BucketCount(), c.used) << c.asked;
    EXPECT_EQ(d.GetInteger("k"), 1);
  }

  // U+00C8 is code unit 200, which shares bucket 97 with "a" among 103.
  TKQDictionary d;
  d.Insert("d", 1);
  d.Insert("\xC3\x88", 2);
  d.Insert("a", 3);
  std::string order;
  TKQStrStrEnumerator e;
  while (d.GetNext(e)) order += e.item->key + ",";
  // Within bucket 97 the earlier insertion comes first. The key "d" went in before both but sits
  // in bucket 100, so it is listed last.
  EXPECT_EQ(order, "\xC3\x88,a,d,");
  // The call that returns false also resets the enumerator, so it can be reused at once, but its
  // item must not be read after the loop.
  EXPECT_EQ(e.bucket, 0u);
  EXPECT_EQ(e.item, nullptr);
  ASSERT_TRUE(d.GetNext(e));  // starts over
  EXPECT_EQ(e.item->key, "\xC3\x88");

  // Replacing a value keeps the entry where it was.
  d.Insert("\xC3\x88", 9);
  EXPECT_EQ(d.Dump(), "{\"\xC3\x88\":9,\"a\":3,\"d\":1}");
}

TEST(Dictionary, TypedGetters) {
  TKQDictionary d;
  d.Insert("s", "42");
  d.Insert("sx", "12x");
  d.Insert("sd", "2,5");
  d.Insert("st", "True");
  d.Insert("i", 7);
  d.Insert("f", -2.7);
  d.Insert("b", true);
  auto inner = std::make_unique<TKQDictionary>();
  inner->Insert("#text", "5");
  // The dictionary takes ownership of nested containers, so inner is null after this call.
  d.Insert("n", std::move(inner));
  d.Insert("l", std::make_unique<TObjectList>());

  EXPECT_EQ(d.GetString("s"), "42");
  EXPECT_EQ(d.GetString("i"), "7");
  EXPECT_EQ(d.GetString("f"), "-2.7");
  // A nested dictionary answers scalar getters with its "#text" entry, which is how an XML element
  // can be read like a plain value.
  EXPECT_EQ(d.GetString("n"), "5");
  EXPECT_EQ(d.GetInteger("s"), 42);
  // Conversion truncates toward zero: -2.7 gives -2, not -3.
  EXPECT_EQ(d.GetInteger("f"), -2);
  EXPECT_EQ(d.GetInteger("n"), 5);
  // The same text "12x" makes GetInteger throw but gives 0 from GetDouble, so a caller cannot tell
  // a bad double from a real zero.
  EXPECT_THROW(d.GetInteger("sx"), EConvertError);
  // A comma is accepted as the decimal sign when text is read as a double.
  EXPECT_DOUBLE_EQ(d.GetDouble("sd"), 2.5);
  EXPECT_DOUBLE_EQ(d.GetDouble("sx"), 0);
  EXPECT_DOUBLE_EQ(d.GetDouble("i"), 7);
  EXPECT_FALSE(d.GetBoolean("st"));  // only the exact word "true"
  EXPECT_TRUE(d.GetBoolean("i"));
  EXPECT_TRUE(d.GetBoolean("f"));
  EXPECT_TRUE(d.GetBoolean("b"));
  // A boolean does not convert to text or to an integer, although numbers do convert to booleans.
  EXPECT_THROW(d.GetString("b"), EInvalidCast);
  EXPECT_THROW(d.GetInteger("b"), EInvalidCast);
  for (const char* k : {"l"}) {
    EXPECT_THROW(d.GetString(k), EInvalidCast);
    EXPECT_THROW(d.GetInteger(k), EInvalidCast);
    EXPECT_THROW(d.GetDouble(k), EInvalidCast);
    EXPECT_THROW(d.GetBoolean(k), EInvalidCast);
  }
  EXPECT_THROW(d.GetList("n"), EInvalidCast);
  EXPECT_THROW(d.GetDictionary("l"), EInvalidCast);
  EXPECT_NE(d.GetList("l"), nullptr);

  try {
    d.GetString("missing");
    FAIL();
  } catch (const EKQException& e) {
    EXPECT_STREQ(e.what(), "Key \"missing\" not found");
  }
  // With these flags a missing key gives null instead of the exception above.
  EXPECT_EQ(d.Get("missing", true, true), nullptr);
}

TEST(Dictionary, RecursiveLookupGoesThroughNestedDictionaries) {
  TKQDictionary d;
  ASSERT_TRUE(d.Parse(R"({"x":{"y":{"deep":3}},"list":[{"hidden":1}]})"));
  // The search stays on the top level unless the second argument is true; "deep" lies two
  // dictionaries down, under x and then y.
  EXPECT_FALSE(d.HasKey("deep"));
  EXPECT_TRUE(d.HasKey("deep", true));
  EXPECT_EQ(d.GetInteger("deep", true), 3);
  EXPECT_FALSE(d.HasKey("hidden", true));  // lists are not searched
}

TEST(Dictionary, EraseAndExtract) {
  TKQDictionary d;
  d.Insert("a", 1);
  d.Insert("b", "text");
  // Extract removes the entry and hands its value to the caller, who now owns it. Asking again
  // gives null, just as a second Erase gives false; neither throws.
  std::unique_ptr<TObject> v = d.Extract("b");
  ASSERT_NE(As<TKQDictionaryValueWideString>(v.get()), nullptr);
  EXPECT_EQ(As<TKQDictionaryValueWideString>(v.get())->value, "text");
  EXPECT_FALSE(d.HasKey("b"));
  EXPECT_EQ(d.Extract("b"), nullptr);
  EXPECT_TRUE(d.Erase("a"));
  EXPECT_FALSE(d.Erase("a"));
  EXPECT_TRUE(d.IsEmpty());
}

TEST(DictionaryJSON, ValuesAndRepeatedKeys) {
  TKQDictionary d;
  ASSERT_TRUE(d.Parse(
      R"({"a":1,"a":2,"n":null,"f":1.5,"e":1e3,"big":12345678901,"t":true,"w":false,"s":'x'})"));
  // Values of a repeated key are gathered into a list in text order, so code reading a key that
  // may repeat must expect either a single value or a list.
  TObjectList* a = d.GetList("a");
  ASSERT_EQ(a->Count(), 2);
  EXPECT_EQ(As<TKQDictionaryValueInteger>(a->Items(0))->value, 1);
  EXPECT_EQ(As<TKQDictionaryValueInteger>(a->Items(1))->value, 2);
  // A JSON null is stored as the integer 0 and cannot be told apart from a written 0 afterwards.
  ASSERT_NE(As<TKQDictionaryValueInteger>(d.Get("n", false, false)), nullptr);
  EXPECT_EQ(d.GetInteger("n"), 0);
  ASSERT_NE(As<TKQDictionaryValueDouble>(d.Get("f", false, false)), nullptr);
  EXPECT_DOUBLE_EQ(d.GetDouble("f"), 1.5);
  // A word without a point is a 32-bit integer or 0: exponent forms and
  // values beyond 32 bits read as 0, as streams of the other readers do.
  ASSERT_NE(As<TKQDictionaryValueInteger>(d.Get("e", false, false)), nullptr);
  EXPECT_EQ(d.GetInteger("e"), 0);
  ASSERT_NE(As<TKQDictionaryValueInteger>(d.Get("big", false, false)), nullptr);
  EXPECT_EQ(d.GetInteger("big"), 0);
  EXPECT_TRUE(d.GetBoolean("t"));
  EXPECT_FALSE(d.GetBoolean("w"));
  EXPECT_EQ(d.GetInteger("s"), 0);  // an apostrophe-quoted value is a bare word

  // A third repetition joins the list.
  ASSERT_TRUE(d.Parse(R"({"a":3})"));
  EXPECT_EQ(d.GetList("a")->Count(), 3);

  // A repeated key keeps its place among the keys of its bucket.
  TKQDictionary one(1);
  // With one bucket all keys collide and the dump shows their chain order. Turning the value of
  // "a" into a list must not move it behind "b".
  ASSERT_TRUE(one.Parse(R"({"a":1,"b":2,"a":3})"));
  EXPECT_EQ(one.Dump(), R"({"a":[1,3],"b":2})");
}

TEST(DictionaryJSON, BlanksDoNotMatter) {
  TKQDictionary tabs, spaces, none;
  ASSERT_TRUE(tabs.Parse("{\n\t\"a\" :\t[1,\t2],\r\n\t\"b\":\t{\"c\" : \"d e\"}\n}"));
  ASSERT_TRUE(spaces.Parse("{\n    \"a\" :    [1,    2],\n    \"b\":    {\"c\" : \"d e\"}\n}"));
  ASSERT_TRUE(none.Parse(R"({"a":[1,2],"b":{"c":"d e"}})"));
  EXPECT_EQ(tabs.Dump(), none.Dump());
  EXPECT_EQ(spaces.Dump(), none.Dump());
}

TEST(DictionaryJSON, SyntaxErrorsKeepWhatWasRead) {
  {
    TKQDictionary d;
    EXPECT_FALSE(d.Parse(R"({"a":1,"b":"open)"));
    EXPECT_EQ(d.GetInteger("a"), 1);
    EXPECT_EQ(d.GetString("b"), "open");  // the rest of the text
  }
  {
    // A single backslash escapes the quote after it: the value runs on.
    TKQDictionary d;
    // The quote meant to open "b" closes the value instead, which leaves a bare b where a comma or
    // brace is due, and parsing stops there.
    EXPECT_FALSE(d.Parse(R"({"a":"x\","b":"y"})"));
    EXPECT_EQ(d.GetString("a"), "x\",");
    EXPECT_FALSE(d.HasKey("b"));
  }
  {
    TKQDictionary d;
    d.Insert("keep", 1);
    // Text that starts with neither an object nor an element is refused before anything changes,
    // so the earlier entry survives.
    EXPECT_FALSE(d.Parse("[1,2]"));
    EXPECT_FALSE(d.Parse("  plain text"));
    EXPECT_FALSE(d.Parse(""));
    EXPECT_EQ(d.Dump(), R"({"keep":1})");
  }
  // Covers missing separators, an unquoted key, a stray colon and unclosed brackets. Each text
  // gets a fresh dictionary, so no leftover entry can affect the next.
  const char* bad[] = {
      R"({"a" 1})",    R"({"a":1 "b":2})", R"({a:1})",     R"({"a":[1 2]})",   R"({"a":1)",
      R"({"a":[1,2})", R"({"a":{"b":1})",  R"({"a":[:]})", "{\"a\":\"\\u12\"", "{",
  };
  for (const char* text : bad) {
    TKQDictionary d;
    EXPECT_FALSE(d.Parse(text)) << text;
  }
}

// Long runs of blanks and many keys take time in proportion to the text:
// each parse runs in a child under a 10 s alarm (a run of blanks once took
// time in the square of its length, hours here; speed itself is measured
// in bench/xmp_blanks.cpp).
TEST(DictionaryJSON, LongTextsParseInTime) {
  const std::string blanks(size_t(4) << 20, ' ');
  std::string manyKeys = "{";
  for (int i = 0; i < 50000; ++i) manyKeys += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Each key added by the loop ends with a comma, so a final member is needed to keep the object
  // well formed.
  manyKeys += "\"last\":1}";
  const struct {
    const char* what;
    std::string text;
    std::function<bool(TKQDictionary&)> check;
  } cases[] = {
      {"XML text after 4 MB of blanks", "<a>" + blanks + "x</a>",
       [](TKQDictionary& d) { return d.GetString("a", true) == "x"; }},
      {"XML element after 4 MB of blanks", "<a>" + blanks + "<b>y</b></a>",
       [](TKQDictionary& d) { return d.GetString("b", true) == "y"; }},
      {"JSON members between 4 MB of blanks", "{\"a\":1," + blanks + "\"b\":" + blanks + "2}",
       [](TKQDictionary& d) { return d.GetInteger("b") == 2; }},
      {"JSON object of 50000 keys", manyKeys,
       [](TKQDictionary& d) { return d.GetInteger("k49999") == 49999 && d.GetInteger("last") == 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const kqtest::TChildOutcome o = kqtest::RunBoundedChild([&] {
      TKQDictionary d;
      // Only the exit code comes back from the child: 0 when the text parsed and the check held, 1
      // otherwise. A child stopped by the alarm shows up as not Finished.
      return d.Parse(c.text) && c.check(d) ? 0 : 1;
    });
    EXPECT_TRUE(o.Finished) << o.Describe();
    EXPECT_EQ(o.Code, 0) << o.Describe();
  }
}

TEST(DictionaryJSON, DeepNestingIsRefusedNotFatal) {
  // None of the three texts is ever closed, so false is due in any case. What counts is that the
  // call returns with 100000 levels open instead of exhausting the stack.
  const std::string arrays = "{\"a\":" + std::string(100000, '[') + "}";
  TKQDictionary d;
  EXPECT_FALSE(d.Parse(arrays));
  std::string objects = "{";
  for (int i = 0; i < 100000; ++i) objects += "\"k\":{";
  TKQDictionary d2;
  EXPECT_FALSE(d2.Parse(objects));
  std::string elements;
  for (int i = 0; i < 100000; ++i) elements += "<a>";
  TKQDictionary d3;
  EXPECT_FALSE(d3.Parse(elements));
}

// XML elements and repeated keys build more levels than the text nests: a
// text that parses must give a tree whose dump parses again (Assign relies
// on it); deeper trees are refused.
TEST(DictionaryJSON, WhatParsesDumpsToTextThatParses) {
  // Wraps inner in n copies of open and close: nest(2, "<a>", "x", "</a>") gives <a><a>x</a></a>.
  auto nest = [](int n, const std::string& open, const std::string& inner,
                 const std::string& close) {
    std::string t;
    for (int i = 0; i < n; ++i) t += open;
    t += inner;
    for (int i = 0; i < n; ++i) t += close;
    return t;
  };
  // An XML element costs two levels, its own dictionary and its "#content", so 130 elements make 2
  // * 130 + 1 = 261 and are refused, while 100 make 201 and pass. A repeated JSON key likewise
  // costs two, the list and the object inside it.
  const struct {
    const char* what;
    std::string text;
    bool parses;
  } cases[] = {
      {"XML, 100 elements", nest(100, "<a>", "x", "</a>"), true},
      {"XML, 130 elements (261 levels)", nest(130, "<a>", "x", "</a>"), false},
      {"JSON, 100 objects with repeated keys", "{" + nest(100, "\"k\":1,\"k\":{", "", "}") + "}",
       true},
      {"JSON, 200 objects with repeated keys", "{" + nest(200, "\"k\":1,\"k\":{", "", "}") + "}",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TKQDictionary d;
    EXPECT_EQ(d.Parse(c.text), c.parses);
    if (!c.parses) continue;
    TKQDictionary copy;
    copy.Assign(d);
    EXPECT_EQ(copy.Dump(), d.Dump());
  }
}

TEST(DictionaryJSON, AssignIsADeepCopyThroughText) {
  TKQDictionary src;
  ASSERT_TRUE(src.Parse(R"({"tree":{"items":[{"x":1},{"y":"two"}]},"whole":2.0,"half":2.5})"));
  src.Insert("whole", 2.0);
  TKQDictionary copy;
  // Unlike Parse, Assign must first drop what the target held.
  copy.Insert("stale", 1);
  copy.Assign(src);
  EXPECT_FALSE(copy.HasKey("stale"));
  EXPECT_EQ(copy.Dump(), src.Dump());
  TObjectList* items = copy.GetDictionary("tree")->GetList("items");
  ASSERT_EQ(items->Count(), 2);
  EXPECT_EQ(As<TKQDictionary>(items->Items(1))->GetString("y"), "two");
  // A whole double is written without a point, so 2.0 returns as an integer node while 2.5 stays a
  // double. Assign keeps values, not always their node types.
  EXPECT_NE(As<TKQDictionaryValueInteger>(copy.Get("whole", false, false)), nullptr);
  EXPECT_NE(As<TKQDictionaryValueDouble>(copy.Get("half", false, false)), nullptr);
  // Self-assignment must take the source's text before clearing the target, or the content would
  // be lost.
  copy.Assign(copy);  // onto itself
  EXPECT_EQ(copy.Dump(), src.Dump());
}

// Texts go out with a backslash before each double quote and nothing else
// escaped, and come back as written: paths keep their backslashes, control
// characters and non-ASCII text pass through.
TEST(DictionaryJSON, TextsRoundTripAsWritten) {
  const struct {
    std::string text;
    std::string json;  // the value as dumped
  } cases[] = {
      {"C:\\new", R"("C:\new")"},
      {"quote \" inside", R"("quote \" inside")"},
      {"'apostrophes'", R"("'apostrophes'")"},
      {"tab\there\nline", "\"tab\there\nline\""},
      {std::string("control \x01\x1F\x7F end"), std::string("\"control \x01\x1F\x7F end\"")},
      {"unicode \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"unicode \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\\u00e9 \\n", R"("\u00e9 \n")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    TKQDictionary d;
    d.Insert("v", c.text);
    d.Insert(c.text.empty() ? "empty" : c.text, 1);  // as a key too
    const std::string json = d.Dump();
    // Searches for the member instead of comparing the whole dump, because the order of the two
    // keys depends on the hash of the text under test.
    EXPECT_NE(json.find("\"v\":" + c.json), std::string::npos) << json;
    TKQDictionary back;
    ASSERT_TRUE(back.Parse(json));
    EXPECT_EQ(back.GetString("v"), c.text);
    EXPECT_EQ(back.GetInteger(c.text.empty() ? "empty" : c.text), 1);
    EXPECT_EQ(back.Dump(), json);
  }
}

TEST(DictionaryJSON, DoublesComeBackAsNumbers) {
  TKQDictionary d;
  d.Insert("pi", 3.14159);
  d.Insert("tiny", 1.5e-9);
  // Needs a point in its written mantissa, because a word without one is read as a 32-bit integer
  // and 1e300 would come back as 0.
  d.Insert("huge", 1e300);
  d.Insert("whole", 2.0);
  TKQDictionary back;
  ASSERT_TRUE(back.Parse(d.Dump()));
  EXPECT_DOUBLE_EQ(back.GetDouble("pi"), 3.14159);
  EXPECT_DOUBLE_EQ(back.GetDouble("tiny"), 1.5e-9);
  EXPECT_DOUBLE_EQ(back.GetDouble("huge"), 1e300);  // written with a point in its mantissa
  EXPECT_NE(As<TKQDictionaryValueInteger>(back.Get("whole", false, false)), nullptr);

  // JSON has no NaN: it is written as null.
  TKQDictionary n;
  n.Insert("nan", std::nan(""));
  EXPECT_EQ(n.Dump(), R"({"nan":null})");
}

TEST(DictionaryJSON, OnlyAnEscapedQuoteIsUnescaped) {
  TKQDictionary d;
  ASSERT_TRUE(d.Parse(R"({"s":"a\/b\\c\"d\u00e9\n","path":"C:\new"})"));
  EXPECT_EQ(d.GetString("s"), R"(a\/b\\c"d\u00e9\n)");
  EXPECT_EQ(d.GetString("path"), "C:\\new");
  // A backslash right before the closing quote makes it part of the text:
  // the value runs on to the next quote that no backslash precedes.
  TKQDictionary r;
  EXPECT_FALSE(r.Parse(R"({"a":"dir\","b":"y"})"));
  EXPECT_EQ(r.GetString("a"), "dir\",");
}

TEST(DictionaryXML, ElementsAttributesAndText) {
  TKQDictionary d;
  ASSERT_TRUE(d.Parse(R"(<a x="1">hello</a>)"));
  TKQDictionary* a = d.GetDictionary("a");
  // Attributes are stored directly in the element's dictionary, while text and child elements go
  // under "#content", with the text itself in "#text".
  EXPECT_EQ(a->GetString("x"), "1");
  EXPECT_EQ(a->GetDictionary("#content")->GetString("#text"), "hello");
  // The recursive flag lets the scalar getter descend from a through "#content" to "#text".
  EXPECT_EQ(d.GetString("a", true), "hello");

  TKQDictionary r;
  ASSERT_TRUE(r.Parse("<root>\n  <item id='1'/>\n  <item id=\"2\"></item>\n  <empty/>\n</root>"));
  TKQDictionary* content = r.GetDictionary("root")->GetDictionary("#content");
  TObjectList* items = content->GetList("item");
  // Repeated sibling elements gather into a list just like repeated JSON keys, whichever quote
  // style or closing form they use.
  ASSERT_EQ(items->Count(), 2);
  EXPECT_EQ(As<TKQDictionary>(items->Items(0))->GetString("id"), "1");
  EXPECT_EQ(As<TKQDictionary>(items->Items(1))->GetString("id"), "2");
  EXPECT_TRUE(content->HasKey("empty"));
  // The line breaks and indentation between child elements must not produce a text entry.
  EXPECT_FALSE(content->HasKey("#text"));

  // Backslashes stay as written in attribute values too.
  TKQDictionary p;
  ASSERT_TRUE(p.Parse(R"(<f path="C:\new\dir" next='n'/>)"));
  EXPECT_EQ(p.GetDictionary("f")->GetString("path"), "C:\\new\\dir");
  EXPECT_EQ(p.GetDictionary("f")->GetString("next"), "n");
}

TEST(DictionaryXML, UnsupportedAndBrokenMarkup) {
  // Refused here are comments, unquoted attribute values, an unfinished processing instruction and
  // an attribute without a value.
  const char* bad[] = {
      "<a><!-- note --></a>",
      "<a x=1/>",
      "<?xml version=\"1.0\"?",
      "<a x=\"1\" y>",
  };
  for (const char* text : bad) {
    TKQDictionary d;
    EXPECT_FALSE(d.Parse(text)) << text;
  }
  TKQDictionary d;
  EXPECT_FALSE(d.Parse("<a><b>1</b><!-- c --></a>"));
  EXPECT_EQ(d.GetString("b", true), "1");  // read before the comment
}

TEST(DictionaryXML, XMPPacket) {
  // The text starts with a UTF-8 byte order mark, which Parse has to skip before it can recognise
  // the markup.
  const std::string xmp =
      "\xEF\xBB\xBF<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmp:Rating=\"4\">\n"
      "   <xmp:CreatorTool>Tarnwick 1.0</xmp:CreatorTool>\n"
      "   <dc:subject>\n"
      "    <rdf:Bag>\n"
      "     <rdf:li>sea</rdf:li>\n"
      "     <rdf:li>sky</rdf:li>\n"
      "    </rdf:Bag>\n"
      "   </dc:subject>\n"
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>";
  TKQDictionary d;
  ASSERT_TRUE(d.Parse(xmp));
  // The opening and closing processing instructions share the name xpacket, so they too are
  // collected into a list of two.
  EXPECT_EQ(As<TObjectList>(d.Get("xpacket", false, false))->Count(), 2);
  EXPECT_FALSE(d.HasKey("CreatorTool", true));  // names keep their prefixes
  EXPECT_EQ(d.GetString("xmp:CreatorTool", true), "Tarnwick 1.0");
  EXPECT_EQ(d.GetInteger("xmp:Rating", true), 4);
  // The recursive search finds rdf:Bag below several nested elements; from there the path is
  // spelled out, since an element's children sit under its "#content".
  TObjectList* li = d.GetDictionary("rdf:Bag", true)->GetDictionary("#content")->GetList("rdf:li");
  ASSERT_EQ(li->Count(), 2);
  EXPECT_EQ(As<TKQDictionary>(li->Items(1))->GetString("#text", true), "sky");
}
