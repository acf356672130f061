// The speaker amplifier (the host powers it), and two utilities offered to the host: a GPIO
// value write and the conversion of a 0..100 volume setting to dB.
#include <cstdio>

#include "dravik.h"
#include "dravik_path.h"

extern "C" {

int Mstar_enable_speaker(void) { return orv_api_speaker_on(); }
int Mstar_disable_speaker(void) { return orv_api_speaker_off(); }
int enable_speaker(void) { return Mstar_enable_speaker(); }
int disable_speaker(void) { return Mstar_disable_speaker(); }

int GPIO_set_value(int gpio, int value) {
    // Room for any int with its sign: the whole text always reaches the driver.
    char text[16];
    int n = snprintf(text, sizeof text, "%d", value);
    char fixed[48];
    snprintf(fixed, sizeof fixed, "/sys/class/gpio/gpio%d/value", gpio);
    char path[512];
    FILE *f = fopen(dravik_path(fixed, path, sizeof path), "wb");
    if (!f) {
        log_err("fail to open value device!\n");
        return -1;
    }
    fwrite(text, 1, static_cast<size_t>(n), f);
    fclose(f);
    return 0;
}

int custom_volume_to_actual(int volume) {
    // Single precision throughout, as the settings were calibrated: 70 must give 3 dB, which
    // a double 0.9 would turn into 2. volatile keeps every step rounded to float even where
    // the compiler could hold it wider.
    volatile float scaled = static_cast<float>(volume) * 0.9f;
    volatile float db = scaled - 60.0f;
    return static_cast<int>(db);
}

}  // extern "C"
