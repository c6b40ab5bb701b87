/*
 * Builds a synthetic event feed as one JSON array held in a single string, with every random
 * choice derived from the caller's seed. The two functions at the end set up a writer, which first
 * fills pools of accounts and repositories, then appends one event at a time until a size or count
 * is reached, then closes the array. Each event draws its actor and repository from those pools
 * and its values from one shared random sequence, so the order of draws is part of the output.
 * Text reaches the string through a small JSON layer that tracks commas, indentation and escaping.
 */
#include "feed_generator.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

namespace feedsum {
namespace {

// splitmix64: a few lines, and its sequence depends on nothing but the seed,
// whereas the standard distributions may differ between libraries.
class Random {
 public:
  // The seed is used as it stands, since next() scrambles the state before giving it out. Seeds
  // that lie close together, even 0 and 1, therefore still start unlike each other.
  explicit Random(std::uint64_t seed) : state_(seed) {}

  // The state only steps forward by a fixed odd constant, and the shifts and multiplications turn
  // that counter into a well-spread number. All of it relies on unsigned 64-bit arithmetic
  // wrapping around, so these types must stay unsigned.
  std::uint64_t next() {
    std::uint64_t z = state_ += 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }

  // A number in [low, high]; the slight bias of the modulo does not matter here.
  std::int64_t between(std::int64_t low, std::int64_t high) {
    // Needs low <= high, and a range narrower than the full 64 bits, or the divisor would wrap to
    // zero. For between(1, 40) the divisor is 40, the remainder runs from 0 to 39, and adding low
    // gives 1 to 40. Each call takes exactly one draw.
    return low + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(high - low + 1));
  }

  // The remainder runs from 0 to 99, so percent(40) holds for the 40 values 0 to 39. A chance of 0
  // never holds and one of 100 always does, yet a draw is used up either way.
  bool percent(unsigned chance) { return next() % 100 < chance; }

  // Returns a reference into the array, not a copy. An array of size zero would make the remainder
  // divide by zero, so the tables passed in must hold at least one entry.
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[next() % N];
  }

  // The vector must not be empty, for the same reason of division by zero, and the reference
  // returned lasts only until the vector is changed. FeedWriter meets both conditions by filling
  // its pools in the constructor and leaving them alone afterwards.
  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[next() % items.size()];
  }

 private:
  // The whole state of the generator. Copying a Random would make two objects that give out the
  // same numbers from there on.
  std::uint64_t state_;
};

// Lays JSON out as the API does: two spaces per level, one member or element
// per line, a space after each colon, and empty containers as [] and {}.
class JsonWriter {
 public:
  // Keeps a reference to the string, which has to outlive the writer. Output is only appended, so
  // the string may already hold text and its owner may read its size between calls.
  explicit JsonWriter(std::string& out) : out_(out) {}

  // The begin and end calls must pair up in nesting order. The bracket passed to close() is
  // written without being checked against the one that opened the container.
  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }

  // Must be followed by exactly one value or container, which clears afterKey_ again. The name is
  // copied without escaping, so it may hold no quote, backslash or control character.
  void key(std::string_view name) {
    startItem();
    out_ += '"';
    out_ += name;
    out_ += "\": ";
    afterKey_ = true;
  }

  // For plain text, which is escaped on the way out. Text that already holds JSON escapes belongs
  // in escapedString(), because here the two characters \n would become \\n and decode to a
  // backslash and a letter.
  void string(std::string_view text) {
    startItem();
    out_ += '"';
    appendEscaped(text);
    out_ += '"';
  }

  // `json` is string content already in its escaped form.
  void escapedString(std::string_view json) {
    startItem();
    out_ += '"';
    out_ += json;
    out_ += '"';
  }

  void integer(std::int64_t number) {
    startItem();
    out_ += std::to_string(number);
  }

  // Has a name of its own instead of being an overload of string(): a string literal converts to
  // bool in preference to std::string_view, so an overloaded call with a literal would write true.
  void boolean(bool value) {
    startItem();
    out_ += value ? "true" : "false";
  }

  void null() {
    startItem();
    out_ += "null";
  }

  // The Member helpers join key() and its value in one call, so a key can't be left without one.
  // The views are read before the call returns, which lets callers pass temporary strings.
  void stringMember(std::string_view name, std::string_view text) {
    key(name);
    string(text);
  }
  void escapedMember(std::string_view name, std::string_view json) {
    key(name);
    escapedString(json);
  }
  void integerMember(std::string_view name, std::int64_t number) {
    key(name);
    integer(number);
  }
  void booleanMember(std::string_view name, bool value) {
    key(name);
    boolean(value);
  }
  void nullMember(std::string_view name) {
    key(name);
    null();
  }
  // Leaves the new object open, and the caller must match it with endObject(). Members written in
  // between land inside it.
  void objectMember(std::string_view name) {
    key(name);
    beginObject();
  }
  void arrayMember(std::string_view name) {
    key(name);
    beginArray();
  }

 private:
  // Puts the separator and line break before a member or element, unless a
  // key has just been written for it.
  void startItem() {
    // The value belongs on the same line as its key, and key() has already written the comma and
    // the indentation for both. Without this early return each member would be split over two
    // lines with a stray comma.
    if (afterKey_) {
      afterKey_ = false;
      return;
    }
    // With no container open this is the outermost value, which takes neither a comma nor a line
    // break before it.
    if (empty_.empty()) return;
    if (!empty_.back()) out_ += ',';
    // Marks the container as used, so that the next item gets a comma and close() puts the bracket
    // on its own line. This has to come after the comma test above, or the first item would get a
    // comma too.
    empty_.back() = false;
    newLine(empty_.size());
  }

  // The bracket counts as an item of the enclosing container, so startItem() must run before the
  // push. After it, the separator and the indentation would be worked out for the new container
  // instead.
  void open(char bracket) {
    startItem();
    out_ += bracket;
    empty_.push_back(true);
  }

  // Needs an open container, as back() on an empty vector is undefined. The flag is read before
  // the pop, and the depth after it, so the closing bracket lines up with the line that opened it:
  // an event in the outer array closes at depth 1, two spaces in. An untouched container skips the
  // line break and comes out as [] or {}.
  void close(char bracket) {
    const bool wasEmpty = empty_.back();
    empty_.pop_back();
    if (!wasEmpty) newLine(empty_.size());
    out_ += bracket;
  }

  void newLine(std::size_t depth) {
    out_ += '\n';
    out_.append(2 * depth, ' ');
  }

  // Escapes just what JSON demands: the quote, the backslash and control characters. Other bytes
  // pass through unchanged, so UTF-8 text stays readable and a slash is not escaped.
  void appendEscaped(std::string_view text) {
    for (const char c : text) {
      if (c == '"' || c == '\\') {
        out_ += '\\';
        out_ += c;
      } else if (c == '\n') {
        out_ += "\\n";
      } else if (static_cast<unsigned char>(c) < 0x20) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
        out_ += escape;
      } else {
        out_ += c;
      }
    }
  }

  // Not owned. It also makes a copy of the writer append to the same string while keeping its own
  // record of open containers.
  std::string& out_;
  std::vector<bool> empty_;  // per open container: nothing written in it yet
  // True only between key() and the value that follows it.
  bool afterKey_ = false;
};

// The hosts are joined with paths that begin with a slash, so none of these ends in one.
constexpr std::string_view kApi = "https://api.forge.example";
constexpr std::string_view kWeb = "https://forge.example";
constexpr std::string_view kAvatars = "https://avatars.forge.example";

// The sizes of these tables are spelt out and must keep step with the entries. A size set too high
// leaves empty views at the end, which pick() would hand out like the rest. Changing a size also
// changes the output for existing seeds, because pick() takes the remainder by it.
constexpr std::array<std::string_view, 16> kLoginHeads = {"quiet",  "rapid",  "silver", "crimson", "lazy",  "brave",
                                                          "hidden", "tiny",   "north",  "wild",    "amber", "cobalt",
                                                          "lunar",  "frosty", "sunny",  "mellow"};
constexpr std::array<std::string_view, 16> kLoginTails = {"otter",  "falcon", "lynx",  "badger", "heron", "maple",
                                                          "comet",  "harbor", "pixel", "fox",    "wren",  "cedar",
                                                          "walrus", "moth",   "orca",  "tapir"};
constexpr std::array<std::string_view, 16> kRepoNames = {
    "parser",   "dotfiles", "website",  "engine", "toolkit", "api-server", "notes",  "cli",
    "compiler", "game",     "chat-bot", "docs",   "infra",   "mobile-app", "shader", "scheduler"};
constexpr std::array<std::string_view, 8> kLanguages = {"C++",        "Go",   "Rust",    "Python",
                                                        "TypeScript", "Java", "Haskell", "Kotlin"};

// Author names, some outside ASCII, as they stand in commits.
constexpr std::array<std::string_view, 10> kPeople = {"Ada Example",     "José García", "Zoë Müller",    "李雷",
                                                      "Ana Łukasiewicz", "Søren Kjær",  "Nguyễn Văn An", "Ömer Yılmaz",
                                                      "Priya Raman",     "Chloé Dubois"};

// Text in its escaped form, as it stands between the quotes of a string.
constexpr std::array<std::string_view, 10> kDescriptions = {R"(A small, fast JSON toolkit)",
                                                            R"(Petit moteur de jeu écrit en C++ — rapide et léger)",
                                                            R"(日本語の形態素解析器)",
                                                            R"(Dotfiles \ud83d\udee0\ufe0f and setup scripts)",
                                                            R"(CLI for \"quick\" notes, synced everywhere)",
                                                            R"(Ports C:\\tools\\bin to Linux)",
                                                            R"(Übersicht: Straßenbahn-Fahrpläne als API)",
                                                            R"(Benchmarks\tand profiling notes)",
                                                            R"(Home of the docs at https:\/\/docs.forge.example\/)",
                                                            R"(Experimental scheduler 🚀 (work in progress))"};

constexpr std::array<std::string_view, 14> kCommitSubjects = {
    R"(Fix off-by-one in range check)",
    R"(Bump lodash from 4.17.20 to 4.17.21)",
    R"(Merge pull request #412 from quiet-otter\/fix\/timeouts)",
    R"(Handle \"null\" values in the config loader)",
    R"(Übersetzung aktualisiert)",
    R"(修复启动时崩溃的问题)",
    R"(Add emoji support \ud83d\ude00)",
    R"(Refactor: split the tokenizer into smaller functions)",
    R"(docs: explain the \\n handling in README)",
    R"(Update CI matrix)",
    R"(Remove dead code)",
    R"(Speed up the hot loop by 12%)",
    R"(Revert \"Speed up the hot loop\")",
    R"(WIP)"};

// Each entry starts with two escaped line breaks because commitMessage() appends it straight to a
// subject, and this puts the blank line between the two.
constexpr std::array<std::string_view, 6> kCommitBodies = {
    R"(\n\nThe old code compared against size() instead of size() - 1.)",
    R"(\n\nSigned-off-by: José García <jose@example.org>)",
    R"(\n\nCloses #87.\n\nCo-authored-by: Zoë Müller <zoe@example.org>)",
    R"(\n\n* first change\n* second change\n\tindented detail)",
    R"(\n\nThis reverts commit 3f5c2a1.)",
    R"(\n\n変更点の詳細は PR を参照してください。)"};

// Already escaped, like the commit subjects, and shared by issues and pull requests.
constexpr std::array<std::string_view, 10> kTitles = {R"(Crash when the config file is empty)",
                                                      R"(Add support for \"--dry-run\")",
                                                      R"(Improve error message for C:\\paths on Windows)",
                                                      R"(Build fails with GCC 12)",
                                                      R"(Traduction française de la documentation)",
                                                      R"(文档中的示例无法运行)",
                                                      R"(Feature request: dark mode 🌙)",
                                                      R"(Memory leak in the connection pool)",
                                                      R"(Support \u00fcmlauts in file names)",
                                                      R"(Flaky test: scheduler_test times out)"};

// Pieces of markdown for issue, comment, pull request and release bodies,
// heavy on escapes and on text outside ASCII.
constexpr std::array<std::string_view, 22> kMarkdown = {
    R"(## Summary\r\n\r\n)",
    R"(This moves the \"retry\" loop out of `fetch()` so that a timeout no longer leaves the socket half open.\r\n\r\n)",
    R"(- [x] unit tests\r\n- [x] changelog\r\n- [ ] docs\r\n\r\n)",
    R"(```json\r\n{\"key\": \"value\", \"path\": \"C:\\\\tmp\\\\out\", \"list\": [1, 2, 3]}\r\n```\r\n\r\n)",
    R"(\tIndented with a tab, as the linter insists.\n)",
    R"(See https:\/\/forge.example\/docs\/events#pagination for the paging rules.\n\n)",
    R"(Merci beaucoup ! Ça marche très bien après la mise à jour. Größe, Straße, naïve café, jalapeño.\n\n)",
    R"(日本語のドキュメントも更新しました。中文说明也已同步。한국어 번역 감사합니다.\n\n)",
    R"(Shipped 🚀 thanks everyone 🎉👍\n\n)",
    R"(Escaped as well: \u00e9t\u00e9, \u65e5\u672c\u8a9e, \ud83d\ude80 and \ud83d\udc4d.\n\n)",
    R"(> \"It works on my machine\" \u2014 famous last words.\r\n\r\n)",
    R"(Stack trace:\n```\nError: boom\n    at run (\/srv\/app\/index.js:12:5)\n    at main (\/srv\/app\/index.js:40:3)\n```\n\n)",
    R"(| option | meaning |\n|--------|---------|\n| `-v` | verbose |\n| `a\\b` | literal backslash |\n\n)",
    R"(The pattern `^\\d{3}-\\w+$` matches the ticket keys.\n\n)",
    R"(Terminal colours leak into the log: \u001b[31mred\u001b[0m.\n\n)",
    R"(<details>\n<summary>Full log<\/summary>\n\n```\nok 1 - parses\nok 2 - decodes\nnot ok 3 - \"summary\" # TODO\n```\n<\/details>\n\n)",
    R"(The previous implementation allocated a buffer per request and released it at the end of the handler, which showed up as a hot spot in the profile once traffic grew past a few hundred requests per second. )",
    R"(With this change the buffers come from a small pool owned by the connection, so the steady state allocates nothing. )",
    R"(I tested it against the staging data set and the numbers look good, but a second pair of eyes on the shutdown path would help. )",
    R"(Could you add a regression test for the empty input case? Otherwise this looks ready to merge. )",
    R"(Old logs still contain \b and \f bytes from the serial console.\n\n)",
    R"(Ελληνικά, русский текст, עברית, العربية — all render correctly now.\n\n)"};

// The views point at string literals, so labels can be copied freely without any lifetime to
// watch.
struct Label {
  std::string_view name;
  std::string_view color;
  std::string_view description;
};

// The outer two pairs of braces belong to std::array and the plain array inside it, the innermost
// to each Label. Unlike the markdown, this text is unescaped and is written with stringMember().
constexpr std::array<Label, 6> kLabels = {{{"bug", "d73a4a", "Something isn't working"},
                                           {"enhancement", "a2eeef", "New feature or request"},
                                           {"documentation", "0075ca", "Improvements or additions to documentation"},
                                           {"good first issue", "7057ff", "Good for newcomers"},
                                           {"performance", "fbca04", "Makes something faster"},
                                           {"dependencies", "0366d6", "Pull requests that update a dependency file"}}};

// One type serves people and organizations. The flag decides the pool the account goes into, the
// type that writeUser() reports, and whether an event on one of its repositories carries an org
// object.
struct Account {
  std::int64_t id = 0;
  std::string login;
  bool organization = false;
};

// Holds its owner by value, so a copy can be given another owner without touching the pool, as
// writeForkPayload() does. The two views refer to the constant tables, and the description is in
// escaped form.
struct Repository {
  std::int64_t id = 0;
  Account owner;
  std::string name;
  std::string_view language;
  std::string_view description;

  // Gives owner/name, for instance quiet-otter/parser, as a new string on each call. The
  // repository URLs are built from it, so a changed owner shows up in all of them.
  std::string fullName() const { return owner.login + "/" + name; }
};

// A new type needs a case in typeName() and in writePayload() and a share in kEventMix, without
// which it would never be drawn. The order of the values plays no part.
enum class EventType {
  kPush,
  kCreate,
  kPullRequest,
  kPullRequestReview,
  kIssueComment,
  kIssues,
  kWatch,
  kFork,
  kDelete,
  kRelease,
};

// The share is used up in table order by pickType(), so the weights in a table must add up to 100.
// A larger sum would starve the last entries, and a smaller one would hand the rest to pushes.
struct WeightedType {
  EventType type;
  unsigned weight;  // out of 100
};

// About half the events are pushes, as in real feeds.
constexpr std::array<WeightedType, 10> kEventMix = {{{EventType::kPush, 50},
                                                     {EventType::kCreate, 10},
                                                     {EventType::kPullRequest, 5},
                                                     {EventType::kPullRequestReview, 3},
                                                     {EventType::kIssueComment, 9},
                                                     {EventType::kIssues, 5},
                                                     {EventType::kWatch, 8},
                                                     {EventType::kFork, 3},
                                                     {EventType::kDelete, 4},
                                                     {EventType::kRelease, 3}}};

// There is no default case, so that compilers which check switches over enums can warn about a
// type left out. The return after the switch covers values outside the enum.
std::string_view typeName(EventType type) {
  switch (type) {
    case EventType::kPush: return "PushEvent";
    case EventType::kCreate: return "CreateEvent";
    case EventType::kPullRequest: return "PullRequestEvent";
    case EventType::kPullRequestReview: return "PullRequestReviewEvent";
    case EventType::kIssueComment: return "IssueCommentEvent";
    case EventType::kIssues: return "IssuesEvent";
    case EventType::kWatch: return "WatchEvent";
    case EventType::kFork: return "ForkEvent";
    case EventType::kDelete: return "DeleteEvent";
    case EventType::kRelease: return "ReleaseEvent";
  }
  return "Event";
}

// Formats UTC by calendar arithmetic alone, so neither the time zone nor the locale of the machine
// can alter the output. For example, 1715709600 is 19857 whole days and 64800 seconds, which gives
// 2024-05-14T18:00:00Z.
std::string isoTime(std::int64_t secondsSinceEpoch) {
  using namespace std::chrono;
  const sys_seconds time{seconds{secondsSinceEpoch}};
  // Rounds down to midnight, so that the remainder is a time of day from 0 up to 24 hours, even
  // for times before 1970.
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

// 2024-05-14T18:00:00Z: the newest event; older ones follow, as in the API.
constexpr std::int64_t kNewestEventTime = 1715709600;
// A starting point above all ids written, since writeEvent() subtracts before it uses the number.
// It doesn't fit in 32 bits.
constexpr std::int64_t kNewestEventId = 38123456789;
// Counts people only. The organizations come on top, so makeAccounts() runs 184 times and the
// indexes 160 to 183 become organizations.
constexpr std::size_t kAccounts = 160;
constexpr std::size_t kOrganizations = 24;
constexpr std::size_t kRepositories = 240;

// Owns the text, the random sequence and the pools. Use it as constructor, then writeEvent() any
// number of times, then finish() once. The methods below share one JsonWriter, so each must close
// whatever it opens, and one that leaves a container open would misplace everything after it.
// Adding, removing or reordering a single draw changes all later values for the same seed.
class FeedWriter {
 public:
  // Accounts must come first, because repositories choose their owners from them. The array opened
  // here is closed by finish(), so size() is already 1 before the first event.
  explicit FeedWriter(std::uint64_t seed) : random_(seed), json_(out_) {
    makeAccounts();
    makeRepositories();
    json_.beginArray();
  }

  // Only saves reallocations while the text grows, and the contents don't depend on it.
  void reserve(std::size_t bytes) { out_.reserve(bytes); }
  std::size_t size() const { return out_.size(); }

  // Callable only on an rvalue, so the caller has to write std::move and thereby shows that the
  // writer is used up. The text is moved out instead of copied, which matters for feeds of many
  // megabytes.
  std::string finish() && {
    json_.endArray();
    return std::move(out_);
  }

  // Appends one complete event. The id drops by at least 1 each time, so ids are unique and
  // strictly descending, while the time may drop by 0, so neighbouring events can share a second.
  // Both change before anything is written, because the payload derives its timestamps from the
  // event's time.
  void writeEvent() {
    eventId_ -= random_.between(1, 40);
    eventTime_ -= random_.between(0, 30);
    const EventType type = pickType();
    // These references point into the pools and stay valid for the whole event, since the pools no
    // longer change.
    const Account& actor = random_.pick(people_);
    const Repository& repo = random_.pick(repositories_);
    json_.beginObject();
    json_.stringMember("id", std::to_string(eventId_));
    json_.stringMember("type", typeName(type));
    writeActor(actor);
    writeEventRepo(repo);
    json_.objectMember("payload");
    writePayload(type, actor, repo);
    json_.endObject();
    json_.booleanMember("public", true);
    json_.stringMember("created_at", isoTime(eventTime_));
    // Present only for repositories owned by an organization, so events come with either seven or
    // eight members and a reader can't count on this one.
    if (repo.owner.organization) writeOrg(repo.owner);
    json_.endObject();
  }

 private:
  // Fills both pools in one pass. Nothing prevents two accounts from getting the same login, as
  // there are only 256 pairs of words and the number is added for about 40 in 100 of them.
  void makeAccounts() {
    for (std::size_t i = 0; i < kAccounts + kOrganizations; ++i) {
      Account account;
      account.id = random_.between(1000, 160000000);
      // One draw per statement: the operands of + are evaluated in no fixed
      // order, and the output must not depend on the compiler.
      account.login = random_.pick(kLoginHeads);
      account.login += "-";
      account.login += random_.pick(kLoginTails);
      if (random_.percent(40)) account.login += std::to_string(random_.between(1, 999));
      account.organization = i >= kAccounts;
      (account.organization ? organizations_ : people_).push_back(std::move(account));
    }
  }

  void makeRepositories() {
    for (std::size_t i = 0; i < kRepositories; ++i) {
      Repository repo;
      // Some ids pass 2^32, so 32-bit readers would go wrong.
      repo.id = random_.percent(10) ? random_.between(5000000000, 9000000000) : random_.between(1000, 800000000);
      // Both branches give a reference to a pool entry, and the assignment copies it. About 30 in
      // 100 repositories belong to an organization, though there are far fewer of those, so each
      // owns more repositories on average.
      repo.owner = random_.percent(30) ? random_.pick(organizations_) : random_.pick(people_);
      repo.name = std::string(random_.pick(kRepoNames));
      if (random_.percent(50)) {
        repo.name += '-';
        repo.name += random_.pick(kLoginTails);
      }
      repo.language = random_.pick(kLanguages);
      repo.description = random_.pick(kDescriptions);
      repositories_.push_back(std::move(repo));
    }
  }

  // Walks the table, taking each weight off the roll until it falls inside an entry. A roll of 57
  // is not below 50, leaves 7 after the pushes, and 7 is below 10, so it gives kCreate. With
  // weights that add up to 100 a match is found before the loop ends.
  EventType pickType() {
    auto roll = static_cast<unsigned>(random_.between(0, 99));
    for (const WeightedType& entry : kEventMix) {
      if (roll < entry.weight) return entry.type;
      roll -= entry.weight;
    }
    return EventType::kPush;
  }

  // Each branch writes members into the payload object that writeEvent() has opened, and leaves
  // closing it to writeEvent(). A watch event needs just the one member.
  void writePayload(EventType type, const Account& actor, const Repository& repo) {
    switch (type) {
      case EventType::kPush: return writePushPayload(repo);
      case EventType::kCreate: return writeCreatePayload(repo);
      case EventType::kPullRequest: return writePullRequestPayload(repo);
      case EventType::kPullRequestReview: return writeReviewPayload(actor, repo);
      case EventType::kIssueComment: return writeIssueCommentPayload(actor, repo);
      case EventType::kIssues: return writeIssuesPayload(actor, repo);
      case EventType::kWatch: return json_.stringMember("action", "started");
      case EventType::kFork: return writeForkPayload(actor, repo);
      case EventType::kDelete: return writeDeletePayload();
      case EventType::kRelease: return writeReleasePayload(actor, repo);
    }
  }

  // --- the parts every event has

  void writeActor(const Account& actor) {
    json_.objectMember("actor");
    json_.integerMember("id", actor.id);
    json_.stringMember("login", actor.login);
    json_.stringMember("display_login", actor.login);
    json_.stringMember("gravatar_id", "");
    json_.stringMember("url", std::string(kApi) + "/users/" + actor.login);
    json_.stringMember("avatar_url", avatarUrl(actor));
    json_.endObject();
  }

  void writeEventRepo(const Repository& repo) {
    json_.objectMember("repo");
    json_.integerMember("id", repo.id);
    json_.stringMember("name", repo.fullName());
    json_.stringMember("url", std::string(kApi) + "/repos/" + repo.fullName());
    json_.endObject();
  }

  void writeOrg(const Account& org) {
    json_.objectMember("org");
    json_.integerMember("id", org.id);
    json_.stringMember("login", org.login);
    json_.stringMember("gravatar_id", "");
    json_.stringMember("url", std::string(kApi) + "/orgs/" + org.login);
    json_.stringMember("avatar_url", avatarUrl(org));
    json_.endObject();
  }

  // --- payloads

  void writePushPayload(const Repository& repo) {
    const auto commits = random_.between(1, 20);
    json_.integerMember("repository_id", repo.id);
    json_.integerMember("push_id", random_.between(10000000000, 19000000000));
    json_.integerMember("size", commits);
    json_.integerMember("distinct_size", commits);
    json_.stringMember("ref", "refs/heads/" + branchName());
    json_.stringMember("head", sha());
    json_.stringMember("before", sha());
    json_.arrayMember("commits");
    for (std::int64_t i = 0; i < commits; ++i) writeCommit(repo);
    json_.endArray();
  }

  void writeCommit(const Repository& repo) {
    // Kept in a variable because each call to sha() draws a new hash, and the URL has to end in
    // the same one as the sha member.
    const std::string id = sha();
    const Account& author = random_.pick(people_);
    json_.beginObject();
    json_.stringMember("sha", id);
    json_.objectMember("author");
    json_.stringMember("email", author.login + "@users.noreply.forge.example");
    json_.stringMember("name", random_.pick(kPeople));
    json_.endObject();
    // The message is joined from escaped pieces, so it must bypass the escaping that the plain
    // members around it go through.
    json_.escapedMember("message", commitMessage());
    json_.booleanMember("distinct", true);
    json_.stringMember("url", repoApiUrl(repo) + "/commits/" + id);
    json_.endObject();
  }

  void writeCreatePayload(const Repository& repo) {
    // Of four equally likely values, 0 makes a repository, 1 a tag, and both 2 and 3 a branch, so
    // half of these events create branches. Only the repository has null references, which gives
    // readers a member that is sometimes a string and sometimes null.
    const auto kind = random_.between(0, 3);
    if (kind == 0) {
      json_.nullMember("ref");
      json_.stringMember("ref_type", "repository");
      json_.nullMember("full_ref");
    } else if (kind == 1) {
      const std::string tag = tagName();
      json_.stringMember("ref", tag);
      json_.stringMember("ref_type", "tag");
      json_.stringMember("full_ref", "refs/tags/" + tag);
    } else {
      const std::string branch = branchName();
      json_.stringMember("ref", branch);
      json_.stringMember("ref_type", "branch");
      json_.stringMember("full_ref", "refs/heads/" + branch);
    }
    json_.stringMember("master_branch", random_.percent(80) ? "main" : "master");
    if (random_.percent(25)) {
      json_.nullMember("description");
    } else {
      json_.escapedMember("description", repo.description);
    }
    json_.stringMember("pusher_type", "user");
  }

  void writeDeletePayload() {
    const bool tag = random_.percent(20);
    // Only the generator that is needed runs, so a tag and a branch use up different numbers of
    // draws. The result is stored because it appears both alone and within full_ref.
    const std::string ref = tag ? tagName() : branchName();
    json_.stringMember("ref", ref);
    json_.stringMember("ref_type", tag ? "tag" : "branch");
    // The parentheses are required, since + binds more tightly than the conditional operator and
    // would otherwise join the name to the second prefix only.
    json_.stringMember("full_ref", (tag ? "refs/tags/" : "refs/heads/") + ref);
    json_.stringMember("pusher_type", "user");
  }

  void writePullRequestPayload(const Repository& repo) {
    // Drawn here and passed down, so that the payload's number and the one inside the pull request
    // object are the same.
    const auto number = random_.between(1, 5000);
    json_.stringMember("action", random_.percent(60) ? "opened" : "closed");
    json_.integerMember("number", number);
    json_.objectMember("pull_request");
    writePullRequest(repo, number);
    json_.endObject();
  }

  void writeReviewPayload(const Account& actor, const Repository& repo) {
    const auto number = random_.between(1, 5000);
    // The review and the pull request after it both use the number drawn above, so their URLs
    // refer to the same pull request. The reviewer is the event's actor, while writePullRequest()
    // draws the author separately.
    const std::string pullUrl = repoApiUrl(repo) + "/pulls/" + std::to_string(number);
    const std::string htmlUrl = repoWebUrl(repo) + "/pull/" + std::to_string(number);
    const auto reviewId = random_.between(1000000000, 2000000000);
    json_.stringMember("action", "created");
    json_.objectMember("review");
    json_.integerMember("id", reviewId);
    json_.stringMember("node_id", nodeId("PRR"));
    json_.objectMember("user");
    writeUser(actor);
    json_.endObject();
    json_.escapedMember("body", markdown(200, 1500));
    json_.stringMember("commit_id", sha());
    json_.stringMember("submitted_at", isoTime(eventTime_));
    json_.stringMember("state", random_.percent(50) ? "approved" : "commented");
    json_.stringMember("html_url", htmlUrl + "#pullrequestreview-" + std::to_string(reviewId));
    json_.stringMember("pull_request_url", pullUrl);
    json_.stringMember("author_association", "CONTRIBUTOR");
    json_.objectMember("_links");
    writeLink("html", htmlUrl);
    writeLink("pull_request", pullUrl);
    json_.endObject();
    json_.endObject();
    json_.objectMember("pull_request");
    writePullRequest(repo, number);
    json_.endObject();
  }

  void writeIssuesPayload(const Account& actor, const Repository& repo) {
    json_.stringMember("action", random_.percent(70) ? "opened" : "closed");
    json_.objectMember("issue");
    writeIssue(actor, repo, 300, 4000);
    json_.endObject();
  }

  void writeIssueCommentPayload(const Account& actor, const Repository& repo) {
    json_.stringMember("action", "created");
    json_.objectMember("issue");
    // The issue gets an author drawn from the pool and a shorter body, while the comment belongs
    // to the actor and carries the longer text.
    writeIssue(random_.pick(people_), repo, 100, 1500);
    json_.endObject();
    json_.objectMember("comment");
    writeComment(actor, repo);
    json_.endObject();
  }

  void writeForkPayload(const Account& actor, const Repository& repo) {
    // A copy, so the pooled repository stays as it was. Name, language and description carry over,
    // while the new owner changes the full name and all URLs derived from it.
    Repository fork = repo;
    fork.id = random_.between(700000000, 800000000);
    fork.owner = actor;
    json_.objectMember("forkee");
    writeFullRepository(fork);
    json_.endObject();
  }

  void writeReleasePayload(const Account& actor, const Repository& repo) {
    const std::string tag = tagName();
    const auto id = random_.between(100000000, 160000000);
    // The URLs repeat the id and the tag, so both are drawn once up front. Creation is set 600
    // seconds before publication, which is the time of the event itself.
    const std::string url = repoApiUrl(repo) + "/releases/" + std::to_string(id);
    json_.stringMember("action", "published");
    json_.objectMember("release");
    json_.stringMember("url", url);
    json_.stringMember("assets_url", url + "/assets");
    json_.stringMember("upload_url", "https://uploads.forge.example/repos/" + repo.fullName() + "/releases/" +
                                         std::to_string(id) + "/assets{?name,label}");
    json_.stringMember("html_url", repoWebUrl(repo) + "/releases/tag/" + tag);
    json_.integerMember("id", id);
    json_.objectMember("author");
    writeUser(actor);
    json_.endObject();
    json_.stringMember("node_id", nodeId("RE"));
    json_.stringMember("tag_name", tag);
    json_.stringMember("target_commitish", "main");
    json_.stringMember("name", "Release " + tag);
    json_.booleanMember("draft", false);
    json_.booleanMember("prerelease", random_.percent(20));
    json_.stringMember("created_at", isoTime(eventTime_ - 600));
    json_.stringMember("published_at", isoTime(eventTime_));
    json_.arrayMember("assets");
    json_.endArray();
    json_.stringMember("tarball_url", repoApiUrl(repo) + "/tarball/" + tag);
    json_.stringMember("zipball_url", repoApiUrl(repo) + "/zipball/" + tag);
    json_.escapedMember("body", markdown(500, 3000));
    json_.endObject();
  }

  // --- nested objects of the larger payloads

  void writePullRequest(const Repository& repo, std::int64_t number) {
    const Account& author = random_.pick(people_);
    const std::string url = repoApiUrl(repo) + "/pulls/" + std::to_string(number);
    const std::string issueUrl = repoApiUrl(repo) + "/issues/" + std::to_string(number);
    const std::string htmlUrl = repoWebUrl(repo) + "/pull/" + std::to_string(number);
    // This one hash appears in the statuses URL, in the head branch and in the links, and all
    // three have to agree. The base branch gets a hash of its own.
    const std::string head = sha();
    json_.stringMember("url", url);
    json_.integerMember("id", random_.between(1000000000, 1900000000));
    json_.stringMember("node_id", nodeId("PR"));
    json_.stringMember("html_url", htmlUrl);
    json_.stringMember("diff_url", htmlUrl + ".diff");
    json_.stringMember("patch_url", htmlUrl + ".patch");
    json_.stringMember("issue_url", issueUrl);
    json_.integerMember("number", number);
    json_.stringMember("state", "open");
    json_.booleanMember("locked", false);
    json_.escapedMember("title", random_.pick(kTitles));
    json_.objectMember("user");
    writeUser(author);
    json_.endObject();
    json_.escapedMember("body", markdown(300, 2000));
    json_.stringMember("created_at", isoTime(eventTime_ - 7200));
    json_.stringMember("updated_at", isoTime(eventTime_));
    json_.nullMember("closed_at");
    json_.nullMember("merged_at");
    json_.stringMember("merge_commit_sha", sha());
    json_.nullMember("assignee");
    // Either array may come out empty, so readers meet both [] and an array of objects under the
    // same name.
    writeUserArray("assignees", random_.between(0, 1));
    writeUserArray("requested_reviewers", random_.percent(20) ? 1 : 0);
    json_.arrayMember("requested_teams");
    json_.endArray();
    writeLabels(repo);
    json_.nullMember("milestone");
    json_.booleanMember("draft", random_.percent(10));
    json_.stringMember("commits_url", url + "/commits");
    json_.stringMember("review_comments_url", url + "/comments");
    json_.stringMember("review_comment_url", repoApiUrl(repo) + "/pulls/comments{/number}");
    json_.stringMember("comments_url", issueUrl + "/comments");
    json_.stringMember("statuses_url", repoApiUrl(repo) + "/statuses/" + head);
    // The branch name is drawn while the arguments are evaluated, before writeBranch() makes any
    // draws. No call here has two arguments that draw, because their order would be up to the
    // compiler.
    writeBranch("head", repo, author, branchName(), head);
    writeBranch("base", repo, repo.owner, "main", sha());
    writePullRequestLinks(repo, url, issueUrl, htmlUrl, head);
    json_.stringMember("author_association", "CONTRIBUTOR");
    json_.nullMember("auto_merge");
    json_.nullMember("active_lock_reason");
    json_.booleanMember("merged", false);
    json_.nullMember("mergeable");
    json_.nullMember("rebaseable");
    json_.stringMember("mergeable_state", "unknown");
    json_.nullMember("merged_by");
    json_.integerMember("comments", random_.between(0, 40));
    json_.integerMember("review_comments", random_.between(0, 40));
    json_.booleanMember("maintainer_can_modify", false);
    json_.integerMember("commits", random_.between(1, 30));
    json_.integerMember("additions", random_.between(1, 3000));
    json_.integerMember("deletions", random_.between(0, 2000));
    json_.integerMember("changed_files", random_.between(1, 60));
  }

  void writeBranch(std::string_view name, const Repository& repo, const Account& user, const std::string& branch,
                   const std::string& commit) {
    json_.objectMember(name);
    json_.stringMember("label", user.login + ":" + branch);
    json_.stringMember("ref", branch);
    json_.stringMember("sha", commit);
    json_.objectMember("user");
    writeUser(user);
    json_.endObject();
    json_.objectMember("repo");
    writeFullRepository(repo);
    json_.endObject();
    json_.endObject();
  }

  void writePullRequestLinks(const Repository& repo, const std::string& url, const std::string& issueUrl,
                             const std::string& htmlUrl, const std::string& head) {
    json_.objectMember("_links");
    writeLink("self", url);
    writeLink("html", htmlUrl);
    writeLink("issue", issueUrl);
    writeLink("comments", issueUrl + "/comments");
    writeLink("review_comments", url + "/comments");
    writeLink("review_comment", repoApiUrl(repo) + "/pulls/comments{/number}");
    writeLink("commits", url + "/commits");
    writeLink("statuses", repoApiUrl(repo) + "/statuses/" + head);
    json_.endObject();
  }

  // Wraps the address in an object with a single href member, which adds one more level of nesting
  // for each link.
  void writeLink(std::string_view name, const std::string& href) {
    json_.objectMember(name);
    json_.stringMember("href", href);
    json_.endObject();
  }

  // Writes into an object the caller has opened. The limits apply to the escaped body in bytes,
  // and the callers use them to give an issue event a longer text than an issue that merely
  // accompanies a comment.
  void writeIssue(const Account& author, const Repository& repo, std::size_t minBody, std::size_t maxBody) {
    const auto number = random_.between(1, 5000);
    const std::string url = repoApiUrl(repo) + "/issues/" + std::to_string(number);
    json_.stringMember("url", url);
    json_.stringMember("repository_url", repoApiUrl(repo));
    json_.stringMember("labels_url", url + "/labels{/name}");
    json_.stringMember("comments_url", url + "/comments");
    json_.stringMember("events_url", url + "/events");
    json_.stringMember("html_url", repoWebUrl(repo) + "/issues/" + std::to_string(number));
    json_.integerMember("id", random_.between(1000000000, 2400000000));
    json_.stringMember("node_id", nodeId("I"));
    json_.integerMember("number", number);
    json_.escapedMember("title", random_.pick(kTitles));
    json_.objectMember("user");
    writeUser(author);
    json_.endObject();
    writeLabels(repo);
    json_.stringMember("state", "open");
    json_.booleanMember("locked", false);
    json_.nullMember("assignee");
    json_.arrayMember("assignees");
    json_.endArray();
    json_.nullMember("milestone");
    json_.integerMember("comments", random_.between(0, 25));
    // Set one day, 86400 seconds, before the event, so that creation comes before the last update.
    json_.stringMember("created_at", isoTime(eventTime_ - 86400));
    json_.stringMember("updated_at", isoTime(eventTime_));
    json_.nullMember("closed_at");
    json_.stringMember("author_association", "NONE");
    json_.nullMember("active_lock_reason");
    json_.escapedMember("body", markdown(minBody, maxBody));
    writeReactions(url);
    json_.stringMember("timeline_url", url + "/timeline");
    json_.nullMember("performed_via_app");
    json_.nullMember("state_reason");
  }

  void writeComment(const Account& author, const Repository& repo) {
    const auto id = random_.between(1000000000, 2100000000);
    const std::string url = repoApiUrl(repo) + "/issues/comments/" + std::to_string(id);
    json_.stringMember("url", url);
    json_.stringMember("html_url", repoWebUrl(repo) + "/issues/1#issuecomment-" + std::to_string(id));
    json_.stringMember("issue_url", repoApiUrl(repo) + "/issues/1");
    json_.integerMember("id", id);
    json_.stringMember("node_id", nodeId("IC"));
    json_.objectMember("user");
    writeUser(author);
    json_.endObject();
    json_.stringMember("created_at", isoTime(eventTime_));
    json_.stringMember("updated_at", isoTime(eventTime_));
    json_.stringMember("author_association", "MEMBER");
    json_.escapedMember("body", markdown(500, 6000));
    writeReactions(url);
    json_.nullMember("performed_via_app");
  }

  // Takes the address of the issue or comment it belongs to, and adds its own object to the one
  // the caller has open.
  void writeReactions(const std::string& url) {
    json_.objectMember("reactions");
    json_.stringMember("url", url + "/reactions");
    json_.integerMember("total_count", random_.between(0, 12));
    for (const std::string_view name : {"+1", "-1", "laugh", "hooray", "confused", "heart", "rocket", "eyes"}) {
      json_.integerMember(name, random_.between(0, 3));
    }
    json_.endObject();
  }

  void writeLabels(const Repository& repo) {
    json_.arrayMember("labels");
    // Writes none to three labels, and with none the array is written as []. Each is drawn
    // independently, so the same label can appear twice in one array. Some ids exceed 32 bits.
    for (auto count = random_.between(0, 3); count > 0; --count) {
      const Label& label = random_.pick(kLabels);
      json_.beginObject();
      json_.integerMember("id", random_.between(100000000, 6000000000));
      json_.stringMember("node_id", nodeId("LA"));
      json_.stringMember("url", repoApiUrl(repo) + "/labels/" + std::string(label.name));
      json_.stringMember("name", label.name);
      json_.stringMember("color", label.color);
      json_.booleanMember("default", true);
      json_.stringMember("description", label.description);
      json_.endObject();
    }
    json_.endArray();
  }

  // Opens the objects itself, since writeUser() writes just the members. A count of zero or less
  // gives an empty array.
  void writeUserArray(std::string_view name, std::int64_t count) {
    json_.arrayMember(name);
    for (; count > 0; --count) {
      json_.beginObject();
      writeUser(random_.pick(people_));
      json_.endObject();
    }
    json_.endArray();
  }

  // Needs an open object, which lets the same members serve under a name such as user or owner and
  // as an array element. The node id is drawn anew on each call, so one account doesn't keep the
  // same value across the feed.
  void writeUser(const Account& user) {
    const std::string url = std::string(kApi) + "/users/" + user.login;
    json_.stringMember("login", user.login);
    json_.integerMember("id", user.id);
    json_.stringMember("node_id", nodeId("U"));
    json_.stringMember("avatar_url", avatarUrl(user));
    json_.stringMember("gravatar_id", "");
    json_.stringMember("url", url);
    json_.stringMember("html_url", std::string(kWeb) + "/" + user.login);
    json_.stringMember("followers_url", url + "/followers");
    json_.stringMember("following_url", url + "/following{/other_user}");
    json_.stringMember("gists_url", url + "/gists{/gist_id}");
    json_.stringMember("starred_url", url + "/starred{/owner}{/repo}");
    json_.stringMember("subscriptions_url", url + "/subscriptions");
    json_.stringMember("organizations_url", url + "/orgs");
    json_.stringMember("repos_url", url + "/repos");
    json_.stringMember("events_url", url + "/events{/privacy}");
    json_.stringMember("received_events_url", url + "/received_events");
    json_.stringMember("type", user.organization ? "Organization" : "User");
    json_.booleanMember("site_admin", false);
  }

  // Needs an open object too, and nests the owner inside it. The times are offsets from the
  // current event, with creation 90000000 seconds back, a little under three years, so none of
  // them lies after the event.
  void writeFullRepository(const Repository& repo) {
    json_.integerMember("id", repo.id);
    json_.stringMember("node_id", nodeId("R"));
    json_.stringMember("name", repo.name);
    json_.stringMember("full_name", repo.fullName());
    json_.booleanMember("private", false);
    json_.objectMember("owner");
    writeUser(repo.owner);
    json_.endObject();
    json_.stringMember("html_url", repoWebUrl(repo));
    json_.escapedMember("description", repo.description);
    json_.booleanMember("fork", false);
    writeRepositoryUrls(repo);
    json_.stringMember("created_at", isoTime(eventTime_ - 90000000));
    json_.stringMember("updated_at", isoTime(eventTime_ - 3600));
    json_.stringMember("pushed_at", isoTime(eventTime_ - 60));
    json_.stringMember("git_url", "git://forge.example/" + repo.fullName() + ".git");
    json_.stringMember("ssh_url", "git@forge.example:" + repo.fullName() + ".git");
    json_.stringMember("clone_url", repoWebUrl(repo) + ".git");
    json_.stringMember("svn_url", repoWebUrl(repo));
    json_.nullMember("homepage");
    json_.integerMember("size", random_.between(10, 500000));
    writeRepositoryCounts();
    json_.stringMember("language", repo.language);
    writeRepositoryFlags();
    json_.nullMember("mirror_url");
    writeLicense();
    json_.arrayMember("topics");
    json_.string(repo.language == "C++" ? "cpp" : "tools");
    json_.string("json");
    json_.endArray();
    json_.stringMember("visibility", "public");
    json_.stringMember("default_branch", "main");
  }

  void writeRepositoryUrls(const Repository& repo) {
    // The URL templates the API lists for every repository, in its order.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 36> kUrls = {{
        {"url", ""},
        {"forks_url", "/forks"},
        {"keys_url", "/keys{/key_id}"},
        {"collaborators_url", "/collaborators{/collaborator}"},
        {"teams_url", "/teams"},
        {"hooks_url", "/hooks"},
        {"issue_events_url", "/issues/events{/number}"},
        {"events_url", "/events"},
        {"assignees_url", "/assignees{/user}"},
        {"branches_url", "/branches{/branch}"},
        {"tags_url", "/tags"},
        {"blobs_url", "/git/blobs{/sha}"},
        {"git_tags_url", "/git/tags{/sha}"},
        {"git_refs_url", "/git/refs{/sha}"},
        {"trees_url", "/git/trees{/sha}"},
        {"statuses_url", "/statuses/{sha}"},
        {"languages_url", "/languages"},
        {"stargazers_url", "/stargazers"},
        {"contributors_url", "/contributors"},
        {"subscribers_url", "/subscribers"},
        {"subscription_url", "/subscription"},
        {"commits_url", "/commits{/sha}"},
        {"git_commits_url", "/git/commits{/sha}"},
        {"comments_url", "/comments{/number}"},
        {"issue_comment_url", "/issues/comments{/number}"},
        {"contents_url", "/contents/{+path}"},
        {"compare_url", "/compare/{base}...{head}"},
        {"merges_url", "/merges"},
        {"archive_url", "/{archive_format}{/ref}"},
        {"downloads_url", "/downloads"},
        {"issues_url", "/issues{/number}"},
        {"pulls_url", "/pulls{/number}"},
        {"milestones_url", "/milestones{/number}"},
        {"notifications_url", "/notifications{?since,all,participating}"},
        {"labels_url", "/labels{/name}"},
        {"releases_url", "/releases{/id}"},
    }};
    // Built once, as all the addresses share it. The braces in the suffixes are literal text that
    // goes out unchanged, not placeholders filled in here.
    const std::string base = repoApiUrl(repo);
    for (const auto& [name, suffix] : kUrls) json_.stringMember(name, base + std::string(suffix));
  }

  void writeRepositoryCounts() {
    // Each number is drawn once and kept, because it is written under two names, or three in the
    // case of the stars, and the copies have to be equal.
    const auto stars = random_.between(0, 90000);
    const auto forks = random_.between(0, 9000);
    const auto issues = random_.between(0, 900);
    json_.integerMember("stargazers_count", stars);
    json_.integerMember("watchers_count", stars);
    json_.integerMember("forks_count", forks);
    json_.integerMember("open_issues_count", issues);
    json_.integerMember("forks", forks);
    json_.integerMember("open_issues", issues);
    json_.integerMember("watchers", stars);
  }

  void writeRepositoryFlags() {
    json_.booleanMember("has_issues", true);
    json_.booleanMember("has_projects", random_.percent(50));
    json_.booleanMember("has_downloads", true);
    json_.booleanMember("has_wiki", random_.percent(50));
    json_.booleanMember("has_pages", random_.percent(20));
    json_.booleanMember("has_discussions", random_.percent(20));
    json_.booleanMember("archived", false);
    json_.booleanMember("disabled", false);
    json_.booleanMember("allow_forking", true);
    json_.booleanMember("is_template", false);
    json_.booleanMember("web_commit_signoff_required", false);
  }

  void writeLicense() {
    json_.objectMember("license");
    json_.stringMember("key", "mit");
    json_.stringMember("name", "MIT License");
    json_.stringMember("spdx_id", "MIT");
    json_.stringMember("url", std::string(kApi) + "/licenses/mit");
    json_.stringMember("node_id", "MDc6TGljZW5zZTEz");
    json_.endObject();
  }

  // --- small values

  std::string avatarUrl(const Account& account) const {
    return std::string(kAvatars) + "/u/" + std::to_string(account.id) + "?";
  }

  std::string repoApiUrl(const Repository& repo) const { return std::string(kApi) + "/repos/" + repo.fullName(); }
  std::string repoWebUrl(const Repository& repo) const { return std::string(kWeb) + "/" + repo.fullName(); }

  // Forty hexadecimal digits, the length of a SHA-1 hash in text form. Each digit takes one draw,
  // and nothing is actually hashed.
  std::string sha() { return randomText("0123456789abcdef", 40); }

  // Gives the prefix, a fixed middle part and twelve random letters or digits. The single call
  // that draws keeps the result independent of the order in which the operands are evaluated.
  std::string nodeId(std::string_view prefix) {
    return std::string(prefix) + "_kwDO" +
           randomText("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 12);
  }

  // One draw for each character, so a change of length shifts all values drawn later. The alphabet
  // must not be empty, as its size is the divisor.
  std::string randomText(std::string_view alphabet, std::size_t length) {
    std::string text(length, ' ');
    for (char& c : text) c = alphabet[random_.next() % alphabet.size()];
    return text;
  }

  // Gives names such as fix/cli-87. Some contain a slash, which string() writes as it is, unlike
  // the \/ found in the escaped tables. The steps are separate statements so that the draws keep
  // their order.
  std::string branchName() {
    static constexpr std::array<std::string_view, 6> kPrefixes = {"feature/",  "fix/", "docs/",
                                                                  "bot/deps-", "",     "release-"};
    std::string name(random_.pick(kPrefixes));
    name += random_.pick(kRepoNames);
    name += "-";
    name += std::to_string(random_.between(1, 999));
    return name;
  }

  // Gives tags such as v3.14.2. The three numbers are appended one by one, since drawing them
  // within one expression would leave their order to the compiler.
  std::string tagName() {
    std::string tag = "v";
    tag += std::to_string(random_.between(0, 9));
    tag += '.';
    tag += std::to_string(random_.between(0, 30));
    tag += '.';
    tag += std::to_string(random_.between(0, 20));
    return tag;
  }

  // The result stays in escaped form, as both parts are, and so must be written with
  // escapedMember(). Six messages in ten on average are a subject alone.
  std::string commitMessage() {
    std::string message(random_.pick(kCommitSubjects));
    if (random_.percent(40)) message += random_.pick(kCommitBodies);
    return message;
  }

  // Escaped markdown of a length drawn from [minChars, maxChars].
  std::string markdown(std::size_t minChars, std::size_t maxChars) {
    const auto length = static_cast<std::size_t>(
        random_.between(static_cast<std::int64_t>(minChars), static_cast<std::int64_t>(maxChars)));
    // Whole pieces are added until the length is reached, so the text can end past it by less than
    // one piece. Trimming it to size could cut through an escape or a UTF-8 character and make the
    // JSON invalid.
    std::string text;
    while (text.size() < length) text += random_.pick(kMarkdown);
    return text;
  }

  // The only source of randomness, shared by the pools and all events. The pools take the first
  // draws, so a change to how they are filled alters every event after them.
  Random random_;
  // Must be declared before json_, which is given a reference to it. The same reference is why a
  // FeedWriter should not be copied: the copy's json_ would go on writing into the original's
  // text.
  std::string out_;
  JsonWriter json_;
  // The pools are filled by the constructor and only read afterwards, which is what lets events
  // hold references into them.
  std::vector<Account> people_;
  std::vector<Account> organizations_;
  std::vector<Repository> repositories_;
  // The id and time of the event being written, or of the last one written between calls. The
  // payload methods read the time but leave it alone, so all timestamps within an event relate to
  // the same moment.
  std::int64_t eventId_ = kNewestEventId;
  std::int64_t eventTime_ = kNewestEventTime;
};

// The largest event runs to a few tens of kilobytes.
constexpr std::size_t kEventSlack = 64 * 1024;

}  // namespace

// Adds whole events until the text reaches targetBytes, so the result is at least that long and
// passes it by less than one event and the closing line. A target of 0 or 1 gives [], because the
// opening bracket already counts as one byte.
std::string generateFeed(std::size_t targetBytes, std::uint64_t seed) {
  FeedWriter feed(seed);
  // The extra room is for the last event, which may start just below the target and run past it. A
  // larger event would cost a reallocation and nothing else.
  feed.reserve(targetBytes + kEventSlack);
  while (feed.size() < targetBytes) feed.writeEvent();
  // The move is only a cast that permits the call to finish(). The writer itself stays where it
  // is, so the reference inside its JsonWriter remains valid.
  return std::move(feed).finish();
}

// Stops at an exact count instead of a size, and a count of 0 gives []. For the same seed the
// events are those of generateFeed() in the same order, so the shorter of two such feeds matches
// the start of the longer one up to its closing bracket.
std::string generateFeedOfEvents(std::size_t eventCount, std::uint64_t seed) {
  FeedWriter feed(seed);
  for (std::size_t i = 0; i < eventCount; ++i) feed.writeEvent();
  return std::move(feed).finish();
}

}  // namespace feedsum
