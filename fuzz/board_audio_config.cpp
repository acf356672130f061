// The board's audio configuration file (/mnt/data/audioCfg.txt): loaded, then every setting the
// capture and playback set-ups read, through the same readers, and a few keys read directly as
// text and as a number; then released.
#include "audio_settings.h"
#include "dravik.h"
#include "fuzz_common.h"

static const char *const kRawKeys[] = {"ai_chn_gain", "ai_eq_gain", "ao_volume", "audio_debug", "", ":", "x:y:z"};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::put_file("/mnt/data/audioCfg.txt", data, size);
    if (load_audio_config() != 0) return 0;
    audio_capture_device_settings dev{};
    audio_config_read_capture_device(&dev);
    audio_aec_settings aec{};
    audio_config_read_aec(&aec);
    audio_chain_settings ai{}, ao{};
    audio_config_read_chain("ai_", &ai);
    audio_config_read_chain("ao_", &ao);
    audio_capture_band_settings band{};
    audio_config_read_capture_band(&band);
    audio_agc2_settings agc2{};
    audio_config_read_agc2(&agc2, &ai, &band);
    audio_playback_device_settings play{};
    audio_config_read_playback_device(&play);
    char text[64];
    int number = 0;
    for (const char *key : kRawKeys) {
        get_audio_config(key, text, sizeof text, 0);
        get_audio_config(key, &number, sizeof number, 1);
    }
    release_audio_config();
    return 0;
}
