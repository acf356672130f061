// Runs a numpy reference script of this folder once into a private folder and reads back the
// raw little-endian float64 arrays it writes.
#ifndef NUMPY_REFERENCE_H
#define NUMPY_REFERENCE_H

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class NumpyReference {
public:
    // Answers false (with the reason in error()) when the script could not run.
    bool run(const std::string &script) {
        char tmpl[] = "/tmp/dravik-numpy-XXXXXX";
        if (!mkdtemp(tmpl)) return fail("mkdtemp failed");
        dir_ = tmpl;
        std::string cmd = "/usr/bin/python3 '" + std::string(DRAVIK_TEST_SRC) + "/" + script + "' '" + dir_ + "'";
        int rc = system(cmd.c_str());
        if (rc != 0) return fail("reference script failed: " + cmd);
        return true;
    }
    ~NumpyReference() {
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    std::vector<double> load(const std::string &name) const {
        std::ifstream in(dir_ + "/" + name, std::ios::binary | std::ios::ate);
        std::vector<double> v;
        if (!in) return v;
        auto bytes = static_cast<size_t>(in.tellg());
        v.resize(bytes / sizeof(double));
        in.seekg(0);
        in.read(reinterpret_cast<char *>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
        return v;
    }
    std::vector<float> load_float(const std::string &name) const {
        auto d = load(name);
        return std::vector<float>(d.begin(), d.end());
    }
    const std::string &error() const { return error_; }

private:
    bool fail(const std::string &why) {
        error_ = why;
        return false;
    }
    std::string dir_;
    std::string error_;
};

#endif
