// dravik-demo: plays the camera application on the emulated board. It supplies the host
// functions, brings the board up in real time, records what the board produces (main and sub
// streams, the processed microphone, a snapshot, a raw detection frame, a spoken prompt on the
// speaker) into demo-out/recording, and shuts it down again.
// No arguments and no files are needed: everything the board reads comes from built-in
// defaults written under ./demo-out/root (the board's fixed paths are redirected there).
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <atomic>

#include "dravik.h"
#include "dravik_host.h"
#include "dravik_wav.h"
#include "ogg_prompt.h"
#include "osd_fixture.h"
#include "sim.h"

namespace fs = std::filesystem;

namespace {

// The camera application's log: the board's host log lines, tagged by level.
void host_log(int level, const char *line, void *) {
    static const char *tag[] = {"ERR ", "INFO", "DBG "};
    size_t n = strlen(line);
    fprintf(stderr, "  host log %s| %s%s", tag[level < 0 || level > 2 ? 0 : level], line,
            (n && line[n - 1] == '\n') ? "" : "\n");
}

std::string read_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The fixed folders the board opens on a device, made inside the demo's root.
bool make_root(const fs::path &root) {
    std::error_code ec;
    for (const char *sub : {"/mnt/data", "/var/run", "/mnt/sdcard", "/tmp", "/proc/mi_modules/mi_rgn"})
        fs::create_directories(root.string() + sub, ec);
    return fs::is_directory(root.string() + "/var/run");
}

// Platform calls per module (MI_SYS, MI_VENC...) of the emulator's trace.
std::map<std::string, int> calls_per_module() {
    std::map<std::string, int> per;
    char line[1024];
    for (size_t i = 0; sim_trace_get(i, line, sizeof line) == 0; i++) {
        std::string name(line, strcspn(line, "("));
        size_t second = name.find('_', name.find('_') + 1);
        per[name.substr(0, second)]++;
    }
    return per;
}

void report_calls(const char *when) {
    auto per = calls_per_module();
    printf("%s: %zu platform calls", when, sim_trace_count());
    const char *sep = " (";
    for (const auto &kv : per) {
        printf("%s%s %d", sep, kv.first.c_str(), kv.second);
        sep = ", ";
    }
    printf("%s\n", per.empty() ? "" : ")");
}

// The board's lens-correction table; its content is the correction engine's business, the
// board only needs one to start video.
bool write_default_lens_table(const fs::path &root) {
    fs::path p = root.string() + "/mnt/data/ldc.config";
    if (fs::exists(p)) return true;
    std::ofstream out(p, std::ios::binary);
    out << "dravik-demo lens-correction table (pass-through)\n";
    return (bool)out;
}

// The board's audio settings: every key has a default, only the file must exist.
bool write_default_audio_settings(const fs::path &root) {
    fs::path p = root.string() + "/mnt/data/audioCfg.txt";
    if (fs::exists(p)) return true;
    std::ofstream out(p);
    out << "# dravik-demo: capture and playback at their defaults\n";
    return (bool)out;
}

bool write_file(const fs::path &p, const void *data, size_t n) {
    FILE *f = fopen(p.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

// The ISP's tuning files (the product key "DRVK", then the exposure compensation in tenths
// of an EV: the night file brightens by one EV) and its calibration file.
bool write_default_isp_files(const fs::path &root) {
    const uint8_t day[8] = {'D', 'R', 'V', 'K', 0, 0, 0, 0}, night[8] = {'D', 'R', 'V', 'K', 10, 0, 0, 0};
    const char cali[] = "dravik-demo calibration data\n";
    std::string d = root.string() + "/mnt/data/";
    return write_file(d + "day.bin", day, sizeof day) && write_file(d + "night.bin", night, sizeof night) &&
           write_file(d + "ne_cali.data", cali, sizeof cali - 1);
}

// Exposure and colour cast as the application reads them.
std::string image_readout(const char *when) {
    uint32_t ev[6] = {0};
    int32_t wb[4] = {0};
    int ev_ret = get_isp_ev(ev), wb_ret = get_isp_wb(wb);
    std::ostringstream o;
    o << when << ": get_isp_ev answered " << ev_ret << " (scene luma " << ev[0] << ", target " << ev[1]
      << ", isp gain " << ev[2] << ", avg luma " << ev[3] << ", shutter " << ev[4] << " us, sensor gain " << ev[5]
      << "); get_isp_wb answered " << wb_ret << " (red " << wb[1] << ", blue " << wb[3] << ")\n";
    return o.str();
}

// A second at night: grey picture, night tuning file; a snapshot of it, the readouts by day and
// by night, then back to day. Appended to summary.txt.
void night_second(const fs::path &dir) {
    std::string text = image_readout("day");
    int ret = set_isp_dnmode(1);
    text += "set_isp_dnmode(1) answered " + std::to_string(ret) + "\n";
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<uint8_t> jpg(131072);
    video_frame_info snap{};
    int snap_ret = get_jpeg_snap(jpg.data(), (int)jpg.size(), &snap);
    if (snap_ret == 0) write_file(dir / "snapshot_night.jpg", jpg.data(), snap.length);
    text += snap_ret == 0 ? "snapshot_night.jpg: 640x360 JPEG, " + std::to_string(snap.length) + " bytes\n"
                          : "snapshot_night.jpg: none (get_jpeg_snap answered " + std::to_string(snap_ret) + ")\n";
    text += image_readout("night");
    ret = set_isp_dnmode(0);
    text += "set_isp_dnmode(0) answered " + std::to_string(ret) + "\n";
    FILE *f = fopen((dir / "summary.txt").c_str(), "ab");
    if (f) {
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    printf("%s", text.c_str());
}

// The camera speaks: a prompt coded as an Ogg Opus file, as the application keeps its prompts,
// played with play_sound at the start-up volume with the speaker on. The emulated speaker's
// file (speaker.wav) is what a listener hears. Appended to summary.txt.
void play_prompt(const fs::path &dir) {
    const double kPeak = 2000;  // about -27 dBFS RMS; the 15 dB start-up volume lifts it to -12
    const std::vector<int16_t> chime = make_chime(1.0, kPeak);
    const std::vector<unsigned char> ogg = make_ogg_opus(chime);
    int on = enable_speaker();
    auto t0 = std::chrono::steady_clock::now();
    int ret = ogg.empty() ? -1 : play_sound(ogg.data(), (int)ogg.size());
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // play_sound returns with the last periods still queued: let them play before the speaker
    // goes off (the emulated device catches up with the clock when it is next looked at).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sim_ao_samples_played();
    int off = disable_speaker();
    auto level = [](const std::vector<int16_t> &x) {
        double e = 0;
        for (int16_t v : x) e += (double)v * v;
        return x.empty() || e == 0 ? -INFINITY : 10 * std::log10(e / (double)x.size() / (32768.0 * 32768.0));
    };
    dravik_wav::Wav heard;
    bool read = dravik_wav::read((dir / "speaker.wav").string(), heard);
    char line[512];
    snprintf(line, sizeof line,
             "speaker.wav: a %.2f s chime at %.1f dBFS as an Ogg Opus prompt of %zu bytes, play_sound answered %d "
             "after %.2f s (speaker on %d, off %d); the speaker played %zu samples (%.2f s) at %.1f dBFS\n",
             (double)chime.size() / 16000, level(chime), ogg.size(), ret, took, on, off,
             read ? heard.samples.size() : (size_t)0, read ? (double)heard.samples.size() / 16000 : 0.0,
             read ? level(heard.samples) : -INFINITY);
    FILE *f = fopen((dir / "summary.txt").c_str(), "ab");
    if (f) {
        fputs(line, f);
        fclose(f);
    }
    printf("%s", line);
}

struct StreamRecord {
    const char *file;
    FILE *out = nullptr;
    int frames = 0, key_frames = 0;
    uint64_t bytes = 0;
    uint32_t first_seq = 0, last_seq = 0;
    int skipped = 0;
};

// The microphone as the camera application takes it: coded frames one after the other (each
// call waits for the next 40 ms frame), and the processed PCM beside them from the PCM queue
// into a WAV file.
struct MicRecord {
    std::atomic<bool> stop{false};
    int coded_frames = 0, pcm_frames = 0, errors = 0;
    uint64_t coded_bytes = 0;
    void run(const fs::path &wav) {
        dravik_wav::Writer out;
        out.open(wav.string(), 16000);
        std::vector<uint8_t> coded(1500), pcm(DRAVIK_AUDIO_FRAME_BYTES);
        while (!stop.load()) {
            audio_frame_info info{};
            if (get_audio_stream(coded.data(), (int)coded.size(), &info) == 0) {
                coded_frames++;
                coded_bytes += info.length;
            } else {
                errors++;
            }
            while (get_audio_stream_pcm(pcm.data(), (unsigned)pcm.size(), &info) == 0) {
                if (out.is_open()) out.append(reinterpret_cast<const int16_t *>(pcm.data()), info.length / 2);
                pcm_frames++;
            }
        }
    }
};

// Takes the board's streams for `seconds` of real time the way the camera application does:
// poll each channel, write every access unit as it comes (Annex-B, so the files play as they
// are), then one snapshot and one raw frame.
void record(const fs::path &dir, double seconds) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    StreamRecord streams[2] = {{"main.h265"}, {"sub.h265"}};
    for (auto &s : streams) s.out = fopen((dir / s.file).c_str(), "wb");
    std::vector<uint8_t> buf(4 << 20);
    // Overlays as the camera application draws them: the time stamp each second, a tracking box
    // moving across the detection frame, one fence hexagon. The stamp is up before the key
    // frame that starts the files, so their first picture shows it.
    const int32_t fence[12] = {1400, 1300, 2400, 1300, 2700, 1650, 2400, 2000, 1400, 2000, 1100, 1650};
    osd_display_polygon(fence, 1);
    osd_open_polygon();
    osd_update_timestamp(0);
    // Echo cancellation on, as the application switches it on once audio runs.
    enable_aec();
    MicRecord mic;
    std::thread mic_thread([&] { mic.run(dir / "microphone.wav"); });
    int last_second = 0, last_step = -1;
    req_IDR();  // both streams start afresh with a key frame
    auto t0 = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() < seconds) {
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if ((int)t != last_second) {
            last_second = (int)t;
            osd_update_timestamp(0);
        }
        if ((int)(t * 5) != last_step) {
            last_step = (int)(t * 5);
            int x1[] = {40 + 20 * last_step}, y1[] = {150}, x2[] = {x1[0] + 80}, y2[] = {300};
            osd_display_track(x1, y1, x2, y2, 1);
        }
        bool any = false;
        for (uint32_t chn = 0; chn < 2; chn++) {
            video_frame_info info{};
            int ret = get_video_stream(chn, buf.data(), (int)buf.size(), &info);
            if (ret != 0) continue;
            any = true;
            StreamRecord &s = streams[chn];
            // A file that plays from its first byte starts at a key frame.
            if (s.frames == 0 && !info.key_frame) {
                s.skipped++;
                continue;
            }
            if (s.out) fwrite(buf.data(), 1, info.length, s.out);
            if (s.frames == 0) s.first_seq = info.sequence;
            s.last_seq = info.sequence;
            s.frames++;
            s.key_frames += info.key_frame ? 1 : 0;
            s.bytes += info.length;
        }
        if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto &s : streams)
        if (s.out) fclose(s.out);
    mic.stop.store(true);
    mic_thread.join();

    std::vector<uint8_t> jpg(131072);
    video_frame_info snap{};
    int snap_ret = get_jpeg_snap(jpg.data(), (int)jpg.size(), &snap);
    if (snap_ret == 0) write_file(dir / "snapshot.jpg", jpg.data(), snap.length);

    std::vector<uint8_t> nv12(640 * 352 * 3 / 2);
    raw_frame_info raw{};
    int raw_ret = -1;
    for (int tries = 0; tries < 100 && raw_ret != 0; tries++) {
        raw_frame_info ri{};
        memset(&ri, 0, sizeof ri);
        raw_ret = get_raw_frame_by_id(2, nv12.data(), (int)nv12.size(), &ri, 0);
        if (raw_ret == 0 && ri.length == 0) raw_ret = -1;  // not a frame
        if (raw_ret == 0) raw = ri;
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (raw_ret == 0) write_file(dir / "raw_640x352.nv12", nv12.data(), raw.length);

    std::ostringstream sum;
    sum << "recorded " << seconds << " s of the board in real time\n";
    for (const auto &s : streams)
        sum << s.file << ": " << s.frames << " frames, " << s.key_frames << " key frames, " << s.bytes
            << " bytes, sequence " << s.first_seq << ".." << s.last_seq << " (" << s.skipped
            << " frames before the first key frame not kept)\n";
    sum << "microphone.wav: " << mic.pcm_frames << " processed 40 ms frames from the PCM queue ("
        << mic.coded_frames << " coded frames, " << mic.coded_bytes << " bytes; " << mic.errors
        << " reads without a frame)\n";
    if (snap_ret == 0)
        sum << "snapshot.jpg: 640x360 JPEG, " << snap.length << " bytes\n";
    else
        sum << "snapshot.jpg: none (get_jpeg_snap answered " << snap_ret << ")\n";
    if (raw_ret == 0)
        sum << "raw_640x352.nv12: " << raw.width << "x" << raw.height << " " << std::string(raw.format, 4) << ", "
            << raw.length << " bytes, pts " << raw.pts << "\n";
    else
        sum << "raw_640x352.nv12: none\n";
    std::string text = sum.str();
    write_file(dir / "summary.txt", text.data(), text.size());
    printf("%s", text.c_str());
    printf("recording written to %s (play with: ffplay %s)\n", dir.c_str(), (dir / "main.h265").c_str());
}

}  // namespace

int main() {
    fs::path root = fs::absolute("demo-out/root");
    if (!make_root(root)) {
        fprintf(stderr, "dravik-demo: cannot create %s\n", root.c_str());
        return 1;
    }
    setenv("DRAVIK_ROOT", root.c_str(), 1);
    if (osd_fixture_write(root.c_str()) != 0) {
        fprintf(stderr, "dravik-demo: cannot write the time-stamp and logo bitmaps under %s\n", root.c_str());
        return 1;
    }
    if (!write_default_audio_settings(root)) {
        fprintf(stderr, "dravik-demo: cannot write the audio settings under %s\n", root.c_str());
        return 1;
    }
    if (!write_default_lens_table(root)) {
        fprintf(stderr, "dravik-demo: cannot write the lens-correction table under %s\n", root.c_str());
        return 1;
    }
    if (!write_default_isp_files(root)) {
        fprintf(stderr, "dravik-demo: cannot write the ISP tuning files under %s\n", root.c_str());
        return 1;
    }
    host_set_log_sink(host_log, nullptr);
    host_set_special_status(0);  // an ordinary device variant
    sim_clock_set_manual(0);     // the emulator runs in real time, as on a device
    // What the speaker plays goes to the recording (the playback device opens it at start-up).
    const fs::path recording = fs::absolute("demo-out/recording");
    std::error_code ec;
    fs::create_directories(recording, ec);
    sim_knob_set_str("ao.out_file", (recording / "speaker.wav").c_str());

    printf("dravik-demo: the board's fixed paths live under %s\n", root.c_str());
    printf("board_system_init(0, 0, 20) ...\n");
    fflush(stdout);
    int ret = board_system_init(0, 0, 20);
    fflush(stdout);
    printf("board_system_init answered 0x%x (%s); special device variant: %u\n", (unsigned)ret,
           ret == 0 ? "every step up" : "some step failed, see the trace lines above",
           (unsigned)__atomic_load_n(&if_special_dev, __ATOMIC_SEQ_CST));
    report_calls("start-up");

    int cpu = orv_init_cpu_uid();
    printf("orv_init_cpu_uid answered %d; /var/run/.cpuid.bin holds \"%s\"\n", cpu,
           read_text(root.string() + "/var/run/.cpuid.bin").c_str());

    int w = 0, h = 0;
    get_human_detection_resolution(&w, &h);
    printf("person-detection frames: %dx%d; motion-detection frames: %dx%d\n", w, h, mstar_get_yuv_md_width(),
           mstar_get_yuv_md_height());

    uint64_t phys = 0;
    void *virt = nullptr;
    const uint32_t size = 640 * 352;
    if (get_mem_from_mma(&phys, &virt, size) == 0) {
        memset(virt, 0x80, size);
        printf("contiguous memory: %u bytes at physical 0x%" PRIx64 ", mapped and written\n", size, phys);
        free_mem_from_mma(phys, virt, size);
    } else {
        printf("contiguous memory: allocation failed\n");
    }

    if (ret == 0) {
        printf("recording the streams for a few seconds ...\n");
        fflush(stdout);
        record(recording, 5.0);
        night_second(recording);
        play_prompt(recording);
    }

    sim_trace_clear();
    printf("board_system_exit() ...\n");
    fflush(stdout);
    ret = board_system_exit();
    fflush(stdout);
    printf("board_system_exit answered %d\n", ret);
    report_calls("shut-down");
    host_set_log_sink(nullptr, nullptr);
    return 0;
}
