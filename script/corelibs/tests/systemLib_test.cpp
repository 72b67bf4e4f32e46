// The system and date-time libraries and __argv: environment variables,
// the shell's wait status, remove and rename on real files, broken-down
// dates in UTC and in a set time zone, and the processor clock.
#include "codeGenTestSupport.h"
#include "libTestSupport.h"

#include <testing/envScope.h>
#include <testing/testDir.h>

#include <ctime>

namespace
{
using SystemTest = CoreLibTest;

TEST_F(SystemTest, GetenvAndSetenv)
{
  // The variable has to be absent at the start, because the first getenv expects null. An unset
  // variable answers null, one set to the empty string answers "".
  EnvScope unset("KELVARN_SQ_TEST_VAR", nullptr);
  EXPECT_EQ(call("getenv", {S("KELVARN_SQ_TEST_VAR")}), "null");
  EXPECT_EQ(call("setenv", {S("KELVARN_SQ_TEST_VAR"), S("one two")}), "null");
  EXPECT_EQ(call("getenv", {S("KELVARN_SQ_TEST_VAR")}), "\"one two\"");
  EXPECT_EQ(call("setenv", {S("KELVARN_SQ_TEST_VAR"), S("")}), "null");
  EXPECT_EQ(call("getenv", {S("KELVARN_SQ_TEST_VAR")}), "\"\"") << "replaced";
  // The C library's getenv shows that the script changed the environment of the process itself.
  EXPECT_STREQ(getenv("KELVARN_SQ_TEST_VAR"), "");

  // POSIX setenv refuses an empty name and a name that contains '='.
  EXPECT_EQ(call("setenv", {S("BAD=NAME"), S("x")}), "error: setenv() failed");
  EXPECT_EQ(call("setenv", {S(""), S("x")}), "error: setenv() failed");
  EXPECT_EQ(call("getenv", {I(1)}).rfind("error: parameter 1 of 'getenv' has an invalid type 'integer'", 0), 0u);
}

TEST_F(SystemTest, SystemAnswersTheWaitStatus)
{
  // The raw wait status holds the exit code in its second byte, so exit 3 is 3 * 256 = 768. A
  // shell that can't find the command exits with 127, which gives 32512.
  EXPECT_EQ(call("system", {S("exit 0")}), "0");
  EXPECT_EQ(call("system", {S("exit 1")}), "256");
  EXPECT_EQ(call("system", {S("exit 3")}), "768");
  EXPECT_EQ(call("system", {S("kelvarn-no-such-command-xyz 2>/dev/null")}), "32512");
  EXPECT_EQ(call("system", {I(1)}).rfind("error: parameter 1 of 'system' has an invalid type 'integer'", 0), 0u);
}

TEST_F(SystemTest, RemoveAndRenameActOnTheExactName)
{
  TempDir dir;
  const std::string a = dir.file("file.txt"), b = dir.file("moved.txt"), upper = dir.file("FILE.txt");
  write_file(a, "x");
  // FILE.txt was not created. The rename fails only where file names differ by case, so the test
  // needs a case-sensitive file system.
  EXPECT_EQ(call("rename", {S(upper), S(b)}), "error: rename() failed") << "case counts";
  EXPECT_EQ(call("rename", {S(a), S(b)}), "null");
  EXPECT_FALSE(path_exists(a));
  EXPECT_TRUE(path_exists(b));
  // The steps build on each other: the file now exists only as moved.txt, so both calls on the old
  // name must fail and leave it in place for the last remove.
  EXPECT_EQ(call("remove", {S(a)}), "error: remove() failed");
  EXPECT_EQ(call("rename", {S(a), S(b)}), "error: rename() failed");
  EXPECT_EQ(call("remove", {S(dir.file("MOVED.txt"))}), "error: remove() failed");
  EXPECT_TRUE(path_exists(b));
  EXPECT_EQ(call("remove", {S(b)}), "null");
  EXPECT_FALSE(path_exists(b));
}

TEST_F(SystemTest, DateInUtcAndLocalTime)
{
  // The month, wday and yday count from 0, with Sunday as wday 0, while the day counts from 1 and
  // the year is given in full.
  EXPECT_EQ(call("date", {I(0), I('u')}),
            "{\"day\": 1, \"hour\": 0, \"min\": 0, \"month\": 0, "
            "\"sec\": 0, \"wday\": 4, \"yday\": 0, \"year\": 1970}")
      << "1970-01-01, a Thursday";
  // 951782400 is midnight UTC, and the added terms make 03:04:05. yday is 31 + 28 = 59.
  EXPECT_EQ(call("date", {I(951782400 + 3 * 3600 + 4 * 60 + 5), I('u')}),
            "{\"day\": 29, \"hour\": 3, \"min\": 4, \"month\": 1, "
            "\"sec\": 5, \"wday\": 2, \"yday\": 59, \"year\": 2000}")
      << "2000-02-29, a leap day";
  {
    // The block ends the life of tz before the tzset below it. tzset makes the C library read TZ,
    // so it is called after the variable is set and again after the scope ends.
    EnvScope tz("TZ", "Europe/Berlin");
    tzset();
    const struct
    {
      // Only 'u' selects UTC; 0, 'l', an unknown letter and no second argument all mean local
      // time. Berlin is one hour ahead at time 0, and two at 962409600, midnight UTC on 1 July
      // 2000, when summer time applies.
      Args args;
      const char *hour;
    } cases[] = {{{I(0), I(0)}, "1"},     {{I(0), I('l')}, "1"}, {{I(0)}, "1"},
                 {{I(0), I('u')}, "0"},   {{I(962409600), I('x')}, "2"}};
    for (const auto &c : cases)
    {
      SQObjectPtr res;
      ASSERT_TRUE(invoke("date", c.args, res)) << lastError();
      SQObjectPtr hour;
      ASSERT_TRUE(res.val.pTable->Get(str("hour"), hour));
      EXPECT_EQ(render(hour), c.hour) << render(c.args.back());
    }
  }
  tzset();

  // Now, in local time.
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  SQObjectPtr res, year;
  ASSERT_TRUE(invoke("date", {}, res)) << lastError();
  ASSERT_TRUE(res.val.pTable->Get(str("year"), year));
  // tm_year counts from 1900, the script's year does not.
  EXPECT_EQ(year.val.nInteger, local.tm_year + 1900);

  // The year for this many seconds does not fit the int in tm, so the C conversion fails and the
  // script gets an error.
  EXPECT_EQ(call("date", {I(INT64_MAX), I('u')}), "error: crt api failure");
  EXPECT_EQ(call("date", {S("0")}).rfind("error: parameter 1 of 'date' has an invalid type 'string'", 0), 0u);
}

TEST_F(SystemTest, TimeAndClock)
{
  SQObjectPtr t;
  // The script's time has to lie between two readings of the same clock taken around it.
  const time_t before = time(nullptr);
  ASSERT_TRUE(invoke("time", {}, t));
  ASSERT_EQ(t.tag, OT_INTEGER);
  EXPECT_GE(t.val.nInteger, before);
  EXPECT_LE(t.val.nInteger, time(nullptr));

  SQObjectPtr c1, c2;
  ASSERT_TRUE(invoke("clock", {}, c1));
  ASSERT_EQ(c1.tag, OT_FLOAT);
  const clock_t start = clock();
  volatile double sink = 0;
  // Spins for a twentieth of a second of processor time. Sleeping would not do, as it hardly moves
  // this clock.
  while (clock() - start < CLOCKS_PER_SEC / 20)
    sink = sink + 1;
  ASSERT_TRUE(invoke("clock", {}, c2));
  EXPECT_GT(c2.val.fFloat, c1.val.fFloat);
  EXPECT_NEAR(c2.val.fFloat, float(clock()) / CLOCKS_PER_SEC, 0.05f);

  // Its value changes between calls: not pure, so never folded or memoized.
  SQObjectPtr fn = global("clock");
  EXPECT_FALSE(sq_isfunctionpure(&fn));
  EXPECT_FALSE(fn.val.pNativeClosure->fastcall);
}

// A tick that grows by one per call, declared pure: what clock() would
// be if its declaration claimed purity.
SQInteger pure_tick(SQVM *v)
{
  // Static, so the count runs on between calls: a call that is really made gives a new value, and
  // a repeated value means the call was skipped.
  static SQFloat ticks = 0;
  sq_pushfloat(v, ticks += 1);
  return 1;
}

// Reads the clock twice per round around busy work, three rounds, in a
// compiled function; the readings in order and the function's listing.
struct ClockLoop
{
  std::string readings; // rendered, or the error
  // A reading that is not a float is entered as -1.
  std::vector<SQFloat> values;
  // Stays empty when the source does not compile or its main function fails.
  std::string listing;
};

class ClockLoopTest : public CoreLibTest
{
public:
  ClockLoop run_clock_loop(const char *clock_name);
};

ClockLoop ClockLoopTest::run_clock_loop(const char *clock_name)
{
  // The loop sits in a local function that the script returns, so that its own code can be listed.
  // The two calls are separate call sites, and the inner loop spends processor time between them.
  const std::string src = std::string("local function measure() {\n"
                                      "  local readings = []\n"
                                      "  for (local r = 0; r < 3; r++) {\n"
                                      "    let first = ") + clock_name + "()\n"
                          "    local sink = 0\n"
                          "    for (local j = 0; j < 300000; j++) sink += j\n"
                          "    let second = " + clock_name + "()\n"
                          "    readings.append(first)\n"
                          "    readings.append(second)\n"
                          "  }\n"
                          "  return readings\n"
                          "}\n"
                          "return measure\n";
  ClockLoop out;
  sq_pushroottable(v);
  HSQOBJECT root;
  sq_getstackobj(v, -1, &root);
  if (SQ_FAILED(sq_compilebuffer(v, src.data(), SQInteger(src.size()), "clock.nut", false, &root)))
  {
    sq_settop(v, 0);
    out.readings = "compile error: " + lastError();
    return out;
  }
  sq_pushroottable(v);
  SQObjectPtr measure, readings;
  if (SQ_SUCCEEDED(sq_call(v, 1, true, false)))
  {
    // The first call ran the script and left measure on top of the stack. Its listing is taken
    // before it runs; then the root table goes on as `this` and the second call does the readings.
    measure = at(-1);
    out.listing = CodeGenTest::listing(measure.val.pClosure->function);
    sq_pushroottable(v);
    if (SQ_SUCCEEDED(sq_call(v, 1, true, false)))
      readings = at(-1);
  }
  // measure and readings hold their own references, so the stack can be emptied first.
  sq_settop(v, 0);
  out.readings = readings.tag == OT_ARRAY ? render(readings) : "error: " + lastError();
  if (readings.tag == OT_ARRAY)
    for (const SQObjectPtr &r : readings.val.pArray->values)
      out.values.push_back(r.tag == OT_FLOAT ? r.val.fFloat : SQFloat(-1));
  return out;
}

// Whether the six readings grow strictly.
bool strictly_increasing(const ClockLoop &loop)
{
  // Without this check a failed run, with no values at all, would count as increasing.
  if (loop.values.size() != 6)
    return false;
  for (size_t i = 1; i < loop.values.size(); i++)
    if (!(loop.values[i] > loop.values[i - 1]))
      return false;
  return true;
}

TEST_F(ClockLoopTest, ClockInACompiledLoopIsReadEveryTime)
{
  const ClockLoop real = run_clock_loop("clock");
  EXPECT_TRUE(strictly_increasing(real)) << real.readings;
  // The bare name matches each instruction that contains it, whether it saves or loads a memo.
  EXPECT_EQ(real.listing.find("STATIC_MEMO"), std::string::npos) << real.listing;

  // The same loop over a native declared pure gets a memo per call site,
  // and every round repeats the first round's readings.
  sq_pushroottable(v);
  ASSERT_EQ(sq_new_closure_slot_from_decl(v, pure_tick, 0, "pure tick(): float", nullptr), SQ_OK) << lastError();
  sq_settop(v, 0);
  const ClockLoop pure = run_clock_loop("tick");
  EXPECT_NE(pure.listing.find("SAVE_STATIC_MEMO"), std::string::npos) << pure.listing;
  // Each call site keeps its first answer, so the rounds read 1, 2, 1, 2, 1, 2 and growth stops at
  // the third value.
  EXPECT_FALSE(strictly_increasing(pure)) << pure.readings;
  // A failed run would also pass as not increasing; six values show that the loop did run.
  EXPECT_EQ(pure.values.size(), 6u) << pure.readings;
}

TEST_F(SystemTest, CommandLineArgumentsBecomeArgv)
{
  // The empty argument must keep its place and the UTF-8 text must come through unchanged.
  const SQChar *argv[] = {"prog", "--flag", "", "ünïcode"};
  ASSERT_EQ(sqstd_register_command_line_args(v, 4, argv), SQ_OK);
  EXPECT_EQ(sq_gettop(v), 0);
  EXPECT_EQ(render(global("__argv")), "[\"prog\", \"--flag\", \"\", \"ünïcode\"]");
  // The count alone bounds the list, so a null pointer goes with 0.
  ASSERT_EQ(sqstd_register_command_line_args(v, 0, nullptr), SQ_OK);
  EXPECT_EQ(render(global("__argv")), "[]") << "replaced";
}
} // namespace
