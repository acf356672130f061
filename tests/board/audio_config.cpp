// The audio settings file: loading, lookups with their result codes, and the key readers with
// their pair, list and truncation rules.
#include <dlfcn.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "audio_config.h"
#include "audio_settings.h"
#include "dravik_test.h"

using dravik_test::HostLogCapture;
using dravik_test::TempRoot;

namespace {

// Counts iniparser's calls to its error callback. A file that exists and has one bad line causes
// one call per parse, so the count then equals the number of parse attempts.
int g_parse_errors = 0;
int count_parse_error(const char *, ...) {
    ++g_parse_errors;
    return 0;
}

// iniparser's own entry points are reached through libdravik's dependency, not linked here.
void *iniparser_symbol(const char *name) { return dlsym(RTLD_DEFAULT, name); }

class AudioConfig : public ::testing::Test {
protected:
    // The error callback is process-wide state inside iniparser, so the counter is cleared before
    // the callback goes in, and both happen before a test loads anything.
    void SetUp() override {
        using errback_setter = void (*)(int (*)(const char *, ...));
        set_errback_ = reinterpret_cast<errback_setter>(iniparser_symbol("iniparser_set_error_callback"));
        ASSERT_NE(set_errback_, nullptr);
        g_parse_errors = 0;
        set_errback_(count_parse_error);
    }
    // The loaded settings outlive a test object, so they are released here; otherwise the next
    // test could find keys it never wrote. Passing nullptr gives iniparser back its default error
    // output.
    void TearDown() override {
        release_audio_config();
        set_errback_(nullptr);
    }
    // For files that must load. The ASSERT leaves only this helper, so after a failed load the
    // calling test still runs on and reports its own failures too. Tests that expect an error code
    // call load_audio_config directly.
    void load(const std::string &content) {
        root_.write_file(AUDIO_CONFIG_PATH, content);
        ASSERT_EQ(load_audio_config(), 0);
    }
    // Answers the result code, while the value arrives through v. On a not-found answer v keeps
    // what it held, so tests preset it to notice a write.
    int get_int(const char *name, int *v) { return get_audio_config(name, v, sizeof *v, AUDIO_CFG_TYPE_INT); }

    TempRoot root_;
    HostLogCapture log_;
    void (*set_errback_)(int (*)(const char *, ...)) = nullptr;
};

TEST_F(AudioConfig, MissingFileAnswersAtOnceWithoutParsing) {
    EXPECT_EQ(load_audio_config(), AUDIO_CFG_ERR_NOT_READABLE);
    // iniparser reports a file it cannot open through the same callback, so a count of 0 shows
    // that it was not even asked to try.
    EXPECT_EQ(g_parse_errors, 0);
    EXPECT_TRUE(log_.contains("config file not exit\n", 0));
    int v = 0;
    EXPECT_EQ(get_int("audio_debug", &v), AUDIO_CFG_ERR_NOT_FOUND);
}

// Opening a FIFO for reading normally waits until a writer appears. Nobody writes to this one, so
// a loader that simply opened the path would hang here instead of failing.
TEST_F(AudioConfig, FifoInPlaceOfTheFileIsNotReadableAndDoesNotBlock) {
    ASSERT_EQ(mkfifo(root_.path(AUDIO_CONFIG_PATH).c_str(), 0600), 0);
    EXPECT_EQ(load_audio_config(), AUDIO_CFG_ERR_NOT_READABLE);
}

TEST_F(AudioConfig, UnparsableFileFailsAfterExactlyThreeParses) {
    root_.write_file(AUDIO_CONFIG_PATH, "audio_debug = 1\nthis line has no equals sign\n");
    EXPECT_EQ(load_audio_config(), AUDIO_CFG_ERR_PARSE);
    // The file has one line without an equals sign, hence one callback per attempt: three
    // callbacks mean three parses.
    EXPECT_EQ(g_parse_errors, 3);
    EXPECT_TRUE(log_.contains("open audio config file fail\n", 0));
    EXPECT_FALSE(log_.contains("load audio config file success"));
    int v = 0;
    // The first line of the file was valid, yet its key is not found: a failed parse leaves no
    // partial settings behind.
    EXPECT_EQ(get_int("audio_debug", &v), AUDIO_CFG_ERR_NOT_FOUND);
}

TEST_F(AudioConfig, CommentOnlyFileLoadsAndYieldsDefaults) {
    load("# nothing set\n; nothing here either\n\n");
    EXPECT_TRUE(log_.contains("load audio config file success\n", 1));
    audio_capture_device_settings dev;
    audio_config_read_capture_device(&dev);
    EXPECT_EQ(dev.chn_if_gain[0], 0);
    EXPECT_EQ(dev.chn_if_gain[1], 11);
    EXPECT_EQ(dev.motor_v_if_gain[1], 8);
    EXPECT_EQ(dev.motor_h_if_gain[1], 9);
    EXPECT_EQ(dev.chn_gain, -10);
    EXPECT_EQ(dev.echo_gain, -10);
    audio_playback_device_settings play;
    audio_config_read_playback_device(&play);
    EXPECT_EQ(play.volume[0], 15);
    EXPECT_EQ(play.volume[1], 15);
    EXPECT_EQ(play.if_volume[0], 0);
    for (const auto &l : log_.lines()) EXPECT_NE(l.level, 2) << "nothing read, nothing logged: " << l.text;
}

// The folding happens to the keys of the file at load time, not to the name being looked up. A key
// written as AI_CHN_GAIN is therefore found only when asked for in lower case.
TEST_F(AudioConfig, KeysAreFoldedToLowerCaseButNamesCompareExactly) {
    load("AI_CHN_GAIN = 5\nMixed_Text = Hello\n");
    int v = 0;
    EXPECT_EQ(get_int("ai_chn_gain", &v), 0);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(get_int("AI_CHN_GAIN", &v), AUDIO_CFG_ERR_NOT_FOUND);
    char text[64];
    EXPECT_EQ(get_audio_config("mixed_text", text, sizeof text, AUDIO_CFG_TYPE_TEXT), 0);
    EXPECT_STREQ(text, "Hello");  // values keep their case
}

TEST_F(AudioConfig, ResultCodes) {
    std::string v63(63, 'a'), v64(64, 'b');
    // 0x10000003 is 268435459, so both sentinel keys hold the same integer, once in decimal and
    // once in hex. An integer equal to the not-found code cannot be told from an absent key.
    load("sentinel = 268435459\nsentinel_hex = 0x10000003\nempty =\nv63 = " + v63 + "\nv64 = " + v64 +
         "\nplain = 12\n");
    int v = -1;
    EXPECT_EQ(get_int("absent", &v), AUDIO_CFG_ERR_NOT_FOUND);
    EXPECT_EQ(get_int("sentinel", &v), AUDIO_CFG_ERR_NOT_FOUND);  // the value is the not-found answer
    EXPECT_EQ(get_int("sentinel_hex", &v), AUDIO_CFG_ERR_NOT_FOUND);
    EXPECT_EQ(v, -1);
    EXPECT_EQ(get_audio_config("plain", &v, sizeof v, 2), AUDIO_CFG_ERR_NOT_FOUND);  // unknown type

    char buf[64];
    // The filler makes a write visible: after a refused copy the first byte must still be x.
    memset(buf, 'x', sizeof buf);
    // An empty text value has a result code of its own, whereas an empty integer value counts as
    // found and reads 0.
    EXPECT_EQ(get_audio_config("empty", buf, sizeof buf, AUDIO_CFG_TYPE_TEXT), AUDIO_CFG_ERR_EMPTY);
    // The size includes the terminating zero: 63 characters fill a 64-byte buffer exactly and 64
    // do not fit. Likewise "12" needs 3 bytes, so size 2 is refused below.
    EXPECT_EQ(get_audio_config("v63", buf, sizeof buf, AUDIO_CFG_TYPE_TEXT), 0);
    EXPECT_EQ(std::string(buf), v63);
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(get_audio_config("v64", buf, sizeof buf, AUDIO_CFG_TYPE_TEXT), AUDIO_CFG_ERR_TOO_LONG);
    EXPECT_EQ(buf[0], 'x');  // nothing copied
    EXPECT_EQ(get_audio_config("plain", buf, 2, AUDIO_CFG_TYPE_TEXT), AUDIO_CFG_ERR_TOO_LONG);
    EXPECT_EQ(get_audio_config("plain", buf, 3, AUDIO_CFG_TYPE_TEXT), 0);
    EXPECT_STREQ(buf, "12");

    EXPECT_EQ(release_audio_config(), 0);
    EXPECT_TRUE(log_.contains("release audio config file\n", 1));
    EXPECT_EQ(get_int("plain", &v), AUDIO_CFG_ERR_NOT_FOUND);
    EXPECT_EQ(release_audio_config(), 0);  // twice is harmless
}

TEST_F(AudioConfig, IntegerSyntaxIsC) {
    load("hex = 0x10\noctal = 010\nword = abc\nnothing =\nneg = -7\n");
    struct { const char *key; int want; } cases[] = {
        {"hex", 16}, {"octal", 8}, {"word", 0}, {"nothing", 0}, {"neg", -7},
    };
    for (const auto &c : cases) {
        // The preset differs from every expected value, so a 0 for "abc" or for an empty value was
        // really stored and not left over.
        int v = 12345;
        EXPECT_EQ(get_int(c.key, &v), 0) << c.key;
        EXPECT_EQ(v, c.want) << c.key;
    }
    // An empty integer value reads 0, not the default.
    root_.write_file(AUDIO_CONFIG_PATH, "ai_chn_gain =\n");
    // Loading again without a release in between is allowed; the readers then see the new file's
    // values.
    ASSERT_EQ(load_audio_config(), 0);
    audio_capture_device_settings dev;
    audio_config_read_capture_device(&dev);
    EXPECT_EQ(dev.chn_gain, 0);
    EXPECT_TRUE(log_.contains("ai_chn_gain=0\n", 2));
}

// Numbers are decimal and may have blanks in front, but the comma must follow the last digit
// directly. "0x10,2" gives 0 and stops at the x, so the count is 1. "010" is 10 here, although a
// single integer setting reads it as octal 8. A number too large for the type saturates, and the
// list goes on after it.
TEST(AudioConfigParse, ListSyntax) {
    struct { const char *text; int n; long long v0, v1; } cases[] = {
        {"1,2", 2, 1, 2},        {"1, 2", 2, 1, 2},   {"1 ,2", 1, 1, 0},   {"  -3,+4", 2, -3, 4},
        {"5", 1, 5, 0},          {"", 0, 0, 0},       {"abc", 0, 0, 0},    {"0x10,2", 1, 0, 0},
        {"7,,8", 1, 7, 0},       {"-,1", 0, 0, 0},    {"010,9", 2, 10, 9},
        {"99999999999999999999999,1", 2, LLONG_MAX, 1},
    };
    for (const auto &c : cases) {
        long long v[2] = {0, 0};
        EXPECT_EQ(audio_config_parse_ints(c.text, v, 2), c.n) << c.text;
        EXPECT_EQ(v[0], c.v0) << c.text;
        EXPECT_EQ(v[1], c.v1) << c.text;
    }
    long long three[3];
    EXPECT_EQ(audio_config_parse_ints("1,2,3,4", three, 3), 3);  // stops at the format's count
}

// One second number is carried through the pairs in the order chn, motor_v, motor_h, and a pair
// that gives only its first number takes the carried one. With "5" alone the second becomes 0, not
// the default 11. An absent key keeps both of its defaults.
TEST_F(AudioConfig, InterfaceGainPairsShareTheirSecondNumber) {
    load("ai_chn_if_gain = 5\nai_motor_v_if_gain = 7\n");
    audio_capture_device_settings dev;
    audio_config_read_capture_device(&dev);
    EXPECT_EQ(dev.chn_if_gain[0], 5);
    EXPECT_EQ(dev.chn_if_gain[1], 0);
    EXPECT_EQ(dev.motor_v_if_gain[0], 7);
    EXPECT_EQ(dev.motor_v_if_gain[1], 0);
    EXPECT_EQ(dev.motor_h_if_gain[0], 0);  // absent: default
    EXPECT_EQ(dev.motor_h_if_gain[1], 9);
    EXPECT_TRUE(log_.contains("ai_chn_if_gain=5,0\n", 2));

    // motor_h stands before motor_v in this file and still receives motor_v's second number, so
    // the reader's order counts, not the file's. Bytes wrap by 256: 300 - 256 = 44, -129 + 256 =
    // 127, 200 - 256 = -56.
    root_.write_file(AUDIO_CONFIG_PATH, "ai_chn_if_gain = 5,6\nai_motor_h_if_gain = 7\n"
                                        "ai_echo_gain = 200\nai_motor_v_if_gain = 300, -129\n");
    ASSERT_EQ(load_audio_config(), 0);
    audio_config_read_capture_device(&dev);
    EXPECT_EQ(dev.chn_if_gain[1], 6);
    EXPECT_EQ(dev.motor_v_if_gain[0], 44);    // 300 as a signed byte
    EXPECT_EQ(dev.motor_v_if_gain[1], 127);   // -129 as a signed byte
    EXPECT_EQ(dev.motor_h_if_gain[0], 7);
    EXPECT_EQ(dev.motor_h_if_gain[1], 127);   // carried from the pair before
    EXPECT_EQ(dev.echo_gain, -56);            // 200 as a signed byte
}

TEST_F(AudioConfig, ListsKeepWhatTheyDoNotSet) {
    std::string long_list = "1,2,3,4,5,6";
    while (long_list.size() < 64) long_list += " ";
    // The blanks bring the text to 64 characters. The closing 0 keeps them from being stripped as
    // trailing space, so the value is 65 characters long. Had it been cut and parsed, the first
    // entry would be 1 instead of the default 3.
    long_list += "0";
    load("ai_aec_supfreq = 1, 2\nai_aec_supintensity = 9 ,8\nai_aec_delaysample = 40000\n"
         "ai_agc_compressionratioinput = 40000,-40000\nai_anr_intensityband = " + long_list + "\n"
         "ai_aec_cfg = 0\n");
    audio_aec_settings aec;
    audio_config_read_aec(&aec);
    const int freq[6] = {1, 2, 60, 80, 100, 120};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(aec.sup_freq[i], freq[i]) << i;
    EXPECT_EQ(aec.sup_intensity[0], 9);
    EXPECT_EQ(aec.sup_intensity[1], 4);  // a blank before the comma ends the list
    // Stored in 16 bits: 40000 - 65536 = -25536, and -40000 below becomes 25536 in the same way.
    EXPECT_EQ(aec.delay_sample, -25536);
    // The separate presence flag tells an explicit 0 from a key that is not in the file.
    EXPECT_EQ(aec.cfg_present, 1);
    EXPECT_EQ(aec.cfg, 0);
    // The logged line shows the whole array after merging, defaults included, not just the two
    // numbers given.
    EXPECT_TRUE(log_.contains("ai_aec_supfreq=1,2,60,80,100,120\n", 2));

    audio_chain_settings chain;
    audio_config_read_chain("ai_", &chain);
    EXPECT_EQ(chain.agc_compressionratioinput[0], -25536);
    EXPECT_EQ(chain.agc_compressionratioinput[1], 25536);
    EXPECT_EQ(chain.agc_compressionratioinput[2], -48);
    EXPECT_EQ(chain.anr_intensityband[0], 3);  // 64 characters or more: default kept
    EXPECT_EQ(chain.agc_mode, 2);
}

// One reader serves both chains and the prefix selects the keys, so a value set for one leaves the
// other at its default. The defaults can depend on the prefix too: agc_mode is 1 for "ao_" but 2
// for "ai_".
TEST_F(AudioConfig, ChainDefaultsAndPrefixes) {
    load("ao_agc_gainmax = 20\nai_hpf_freq = 500\nao_agc_compressratio_low_in = 1,2,3,4,5,6,7\n");
    audio_chain_settings ai, ao;
    audio_config_read_chain("ai_", &ai);
    audio_config_read_chain("ao_", &ao);
    EXPECT_EQ(ai.hpf_freq, 500);
    EXPECT_EQ(ao.hpf_freq, 150);
    EXPECT_EQ(ai.agc_gainmax, 40);
    EXPECT_EQ(ao.agc_gainmax, 20);
    EXPECT_EQ(ao.agc_mode, 1);
    EXPECT_EQ(ai.curves.low_in[0], -80);
    EXPECT_EQ(ao.curves.low_in[6], 7);
    EXPECT_EQ(ai.curves.low_out[3], -5);
    EXPECT_EQ(ai.curves.high_in[3], -20);
    EXPECT_EQ(ai.anr_intensity[1], 30);
    EXPECT_EQ(ai.agc_compressionratiooutput[4], -1);
    EXPECT_EQ(ai.eq_gain_db[128], 0);
}

// Key n fills the gains from index 10 * n: key 3 starts at 30 and key 11 at 110. Key 12 starts at
// 120 and has room for nine, up to index 128, so its tenth number has no place. A trailing comma
// is accepted, and 70000 wraps to 70000 - 65536 = 4464.
TEST_F(AudioConfig, EqualiserKeysFillTenGainsEachAndTheLastNine) {
    load("ai_eq_gaindb0 = 1,2,3,4,5,6,7,8,9,10,\nai_eq_gaindb3 = -1,-2\n"
         "ai_eq_gaindb12 = 1,2,3,4,5,6,7,8,9,10,\nai_eq_gaindb11 = 70000,\n");
    audio_chain_settings s;
    audio_config_read_chain("ai_", &s);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(s.eq_gain_db[i], i + 1);
    EXPECT_EQ(s.eq_gain_db[30], -1);
    EXPECT_EQ(s.eq_gain_db[31], -2);
    EXPECT_EQ(s.eq_gain_db[32], 0);
    EXPECT_EQ(s.eq_gain_db[110], 4464);  // 70000 as a 16-bit value
    for (int i = 0; i < 9; ++i) EXPECT_EQ(s.eq_gain_db[120 + i], i + 1);
    EXPECT_TRUE(log_.contains("ai_eq_gaindb3=-1,-2\n", 2));
}

// The reader takes the capture chain and the band settings as its starting values, so both must be
// read before it. Its own keys then override entry by entry: mid_in takes 1,2 from the agc2 key
// and keeps -40 in the third place.
TEST_F(AudioConfig, SecondAgcStartsFromTheCaptureChain) {
    load("ai_agc_compressratio_low_in = -70,-50\nai_agc2_compressratio_mid_in = 1,2\n"
         "ai_agc_freqband = 100,200,300\nai_agc2_cfg = 2\nai_agc2_freqcompratio_enable = 1\n"
         "ai_agc_freqcompratio_enable = 0x1\nai_agc2_gainmax = 30\n");
    audio_chain_settings chain;
    audio_config_read_chain("ai_", &chain);
    audio_capture_band_settings band;
    audio_config_read_capture_band(&band);
    EXPECT_EQ(band.freqband[2], 300);
    EXPECT_EQ(band.enable_present, 1);
    EXPECT_EQ(band.enable, 0);  // "0x1" does not read as the number 1
    audio_agc2_settings agc2;
    audio_config_read_agc2(&agc2, &chain, &band);
    EXPECT_EQ(agc2.cfg_present, 1);
    EXPECT_EQ(agc2.cfg, 2);
    EXPECT_EQ(agc2.gainmax, 30);
    EXPECT_EQ(agc2.gainmin, -10);
    EXPECT_EQ(agc2.curves.low_in[0], -70);   // the capture chain's value
    EXPECT_EQ(agc2.curves.low_in[2], -40);
    EXPECT_EQ(agc2.curves.mid_in[1], 2);     // its own key
    EXPECT_EQ(agc2.curves.mid_in[2], -40);
    EXPECT_EQ(agc2.freqband[0], 100);
    // The second AGC's own key wins here, since the band's enable has just read as 0.
    EXPECT_EQ(agc2.enable, 1);
    EXPECT_EQ(agc2.compressionratiooutput[0], -65);
}

TEST_F(AudioConfig, IniparsersOwnNamesComeFromIniparser) {
    for (const char *name : {"iniparser_getnsec", "iniparser_getsecname", "iniparser_dump"}) {
        void *sym = iniparser_symbol(name);
        ASSERT_NE(sym, nullptr) << name;
        // The lookup returns the first definition in the process's search order, and dladdr names
        // the library it came from. Another library exporting the same name earlier would show up
        // here.
        Dl_info info;
        ASSERT_NE(dladdr(sym, &info), 0);
        EXPECT_NE(std::string(info.dli_fname).find("libiniparser"), std::string::npos) << name;
    }
    // The prefixed wrappers work on a dictionary of their own.
    root_.write_file("/tmp/x.ini", "[sec]\nkey = 0x20\n");
    dictionary *d = dravik_iniparser_load(root_.path("/tmp/x.ini").c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dravik_iniparser_getint(d, "sec:key", -1), 32);
    // This lookup folds the requested name to lower case, unlike get_audio_config, which compares
    // it exactly.
    EXPECT_STREQ(dravik_iniparser_getstring(d, "SEC:KEY", nullptr), "0x20");
    EXPECT_EQ(dravik_iniparser_getint(d, "sec:none", -1), -1);
    // Handing the wrapper's dictionary to iniparser's own function checks that both agree on its
    // layout; the file has the one section [sec].
    auto getnsec = reinterpret_cast<int (*)(const dictionary *)>(iniparser_symbol("iniparser_getnsec"));
    EXPECT_EQ(getnsec(d), 1);
    dravik_iniparser_freedict(d);
}

}  // namespace
