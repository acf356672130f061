// Model files of the emulated neural unit, and their graphs run by OpenCV's dnn module.
#include "ipu_model.h"

#include <cstdio>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>

#include "mi_ipu.h"

namespace ipu {

namespace {

// Reads a model file's text header and graph, then runs the graph through OpenCV. Both file
// readers share parse_header, which stops with the stream on the first graph byte; read_model goes
// on from that position, while read_header closes the file there. Engine::load turns the header's
// tensor lists into names and sizes for the network, then proves them with one call of run. Later
// runs depend on that state, so load has to succeed first, and tensors are matched by their index
// in the header.
constexpr size_t kMaxLine = 4096;

// One LF-ended line without its LF; false at end of file, on a read error or a line too long.
bool read_line(FILE *f, std::string *line, uint64_t *offset) {
    line->clear();
    for (;;) {
        int c = fgetc(f);
        if (c == EOF) return false;
        // Counts the LF as well, so after the "onnx" line the offset is that of the first graph
        // byte.
        ++*offset;
        if (c == '\n') return true;
        // Tested before the append: a line of exactly 4096 characters passes and one more refuses
        // it, which bounds memory on a binary file without LFs.
        if (line->size() >= kMaxLine) return false;
        line->push_back((char)c);
    }
}

// A decimal number without sign or leading blanks that fits 32 bits (64 for the graph size).
bool parse_number(const std::string &s, uint64_t max, uint64_t *out) {
    // Twenty digits are enough for the largest 64-bit value; leading zeros count towards the
    // limit.
    if (s.empty() || s.size() > 20) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        uint64_t d = (uint64_t)(c - '0');
        // Tests v * 10 + d <= max without overflowing. With max 4294967295 and v 429496729, a next
        // digit 5 passes, since (max - 5) / 10 is 429496729, but 6 gives 429496728 and is refused.
        if (v > (max - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

// Splits on single spaces; an empty field (two spaces, a leading or trailing one) refuses.
bool split(const std::string &line, std::vector<std::string> *fields) {
    fields->clear();
    size_t start = 0;
    for (;;) {
        size_t sp = line.find(' ', start);
        std::string f = line.substr(start, sp == std::string::npos ? std::string::npos : sp - start);
        // An empty line fails here too, so after success fields[0] exists and callers may index it
        // unchecked.
        if (f.empty()) return false;
        fields->push_back(f);
        if (sp == std::string::npos) return true;
        start = sp + 1;
    }
}

// "<d1>x<d2>...": positive dimensions whose product, times 4 bytes and rounded up to the
// alignment, still fits 32 bits.
bool parse_shape(const std::string &s, TensorInfo *t) {
    t->shape.clear();
    uint64_t elements = 1;
    size_t start = 0;
    for (;;) {
        size_t x = s.find('x', start);
        uint64_t d = 0;
        if (!parse_number(s.substr(start, x == std::string::npos ? std::string::npos : x - start), 0xFFFFFFFFu, &d) ||
            d == 0)
            return false;
        // Cannot wrap in 64 bits: the check below kept the previous product under 2^30 and d is
        // under 2^32. For example, 1x3x224x224 gives 150528 elements, or 602112 bytes.
        elements *= d;
        if (elements * 4 > 0xFFFFFFFFull - MI_IPU_TENSOR_ALIGN) return false;
        t->shape.push_back((uint32_t)d);
        if (t->shape.size() > MI_IPU_MAX_TENSOR_DIMS) return false;
        if (x == std::string::npos) break;
        start = x + 1;
    }
    t->elements = (uint32_t)elements;
    return true;
}

bool parse_tensor(const std::vector<std::string> &f, TensorInfo *t) {
    // The strict bound on the name leaves room for a terminating zero within
    // MI_IPU_TENSOR_NAME_SIZE bytes.
    if (f.size() != 3 || f[1].size() >= MI_IPU_TENSOR_NAME_SIZE) return false;
    t->name = f[1];
    return parse_shape(f[2], t);
}

ParseResult parse_header(FILE *f, ModelHeader *h) {
    *h = ModelHeader{};
    uint64_t offset = 0;
    std::string line;
    std::vector<std::string> fields;
    if (!read_line(f, &line, &offset) || line != "ORVIPU1") return ParseResult::malformed;
    uint64_t v = 0;
    if (!read_line(f, &line, &offset) || !split(line, &fields) || fields.size() != 2 || fields[0] != "vbuf" ||
        !parse_number(fields[1], 0xFFFFFFFFu, &v))
        return ParseResult::malformed;
    h->vbuf = (uint32_t)v;
    bool outputs_started = false;
    for (;;) {
        if (!read_line(f, &line, &offset) || !split(line, &fields)) return ParseResult::malformed;
        // Once an "out" line was seen, an "in" line matches no branch and ends as malformed; this
        // keeps all inputs ahead of the outputs.
        if (fields[0] == "in" && !outputs_started) {
            TensorInfo t;
            if (!parse_tensor(fields, &t) || h->inputs.size() >= MI_IPU_MAX_TENSORS) return ParseResult::malformed;
            h->inputs.push_back(t);
        } else if (fields[0] == "out") {
            outputs_started = true;
            TensorInfo t;
            if (!parse_tensor(fields, &t) || h->outputs.size() >= MI_IPU_MAX_TENSORS) return ParseResult::malformed;
            h->outputs.push_back(t);
        } else if (fields[0] == "onnx" && fields.size() == 2) {
            // A size of zero is refused, and read_model's length check relies on it.
            if (!parse_number(fields[1], 0xFFFFFFFFull, &v) || v == 0) return ParseResult::malformed;
            h->onnx_size = v;
            h->onnx_offset = offset;
            return ParseResult::ok;
        } else {
            return ParseResult::malformed;
        }
    }
}

}  // namespace

ParseResult read_header(const std::string &path, ModelHeader *out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return ParseResult::unreadable;
    ParseResult r = parse_header(f, out);
    fclose(f);
    return r;
}

ParseResult read_model(const std::string &path, ModelHeader *header, std::vector<uint8_t> *onnx) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return ParseResult::unreadable;
    ParseResult r = parse_header(f, header);
    if (r == ParseResult::ok) {
        // The graph's size comes from the file: a header that claims more than the file holds
        // is cut, and nothing is allocated for bytes that are not there.
        const long at = ftell(f);
        long end = -1;
        if (at >= 0 && fseek(f, 0, SEEK_END) == 0) end = ftell(f);
        // Testing end < at first keeps the unsigned difference from wrapping. If ftell failed,
        // both are -1, the difference is 0 and, as onnx_size is at least 1, the file counts as
        // cut. Bytes after the graph are tolerated. The last seek returns to the graph's start for
        // the read.
        if (end < at || (uint64_t)(end - at) < header->onnx_size || fseek(f, at, SEEK_SET) != 0) {
            r = ParseResult::cut;
        } else {
            onnx->assign(header->onnx_size, 0);
            if (fread(onnx->data(), 1, onnx->size(), f) != onnx->size()) r = ParseResult::cut;
        }
    }
    fclose(f);
    return r;
}

// Kept out of the header so that its users need no OpenCV. output_names and input_sizes follow the
// header's index order, and results is reused from run to run.
struct Engine::Impl {
    cv::dnn::Net net;
    std::vector<cv::String> output_names;
    std::vector<std::vector<int>> input_sizes;  // the engine's shape of each input (at least 2-D)
    std::vector<cv::Mat> results;
};

// Defaulted here, where Impl is complete, because unique_ptr needs the full type to destroy it.
Engine::Engine() = default;
Engine::~Engine() = default;

bool Engine::load(const ModelHeader &header, const std::vector<uint8_t> &onnx, std::string *why) {
    // Set before the trial run, which checks counts and element totals against it.
    header_ = header;
    try {
        // These graphs are small: a thread pool costs more than it saves on every inference.
        cv::setNumThreads(1);
        auto impl = std::make_unique<Impl>();
        impl->net = cv::dnn::readNetFromONNX(reinterpret_cast<const char *>(onnx.data()), onnx.size());
        if (impl->net.empty()) {
            if (why) *why = "empty graph";
            return false;
        }
        impl->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        impl->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        for (const TensorInfo &t : header.outputs) impl->output_names.push_back(t.name);
        for (const TensorInfo &t : header.inputs) {
            std::vector<int> sizes(t.shape.begin(), t.shape.end());
            // A shape of 10 becomes 1x10, leaving the element count unchanged.
            if (sizes.size() == 1) sizes.insert(sizes.begin(), 1);
            impl->input_sizes.push_back(sizes);
        }
        // Published only once complete, and before the trial below, since run refuses to work
        // without impl_.
        impl_ = std::move(impl);
    } catch (const cv::Exception &e) {
        if (why) *why = e.what();
        impl_.reset();
        return false;
    }
    std::vector<std::vector<float>> in(header.inputs.size()), out(header.outputs.size());
    std::vector<const float *> in_p;
    std::vector<float *> out_p;
    for (size_t i = 0; i < in.size(); i++) {
        in[i].assign(header.inputs[i].elements, 0.0f);
        in_p.push_back(in[i].data());
    }
    for (size_t i = 0; i < out.size(); i++) {
        out[i].assign(header.outputs[i].elements, 0.0f);
        out_p.push_back(out[i].data());
    }
    if (!run(in_p, out_p, why)) {
        // Dropping the network makes later runs answer "not loaded" instead of using a graph that
        // failed its trial.
        impl_.reset();
        return false;
    }
    return true;
}

bool Engine::run(const std::vector<const float *> &inputs, const std::vector<float *> &outputs, std::string *why) {
    if (!impl_ || inputs.size() != header_.inputs.size() || outputs.size() != header_.outputs.size()) {
        if (why) *why = "not loaded";
        return false;
    }
    try {
        for (size_t i = 0; i < inputs.size(); i++) {
            const std::vector<int> &sizes = impl_->input_sizes[i];
            // Wraps the caller's floats without copying; the cast is there because Mat takes a
            // non-const pointer. The buffer must hold the declared elements, as its length cannot
            // be checked here.
            cv::Mat m((int)sizes.size(), sizes.data(), CV_32F, const_cast<float *>(inputs[i]));
            impl_->net.setInput(m, header_.inputs[i].name);  // copied by the engine
        }
        // Results come back in the order of output_names, so results[i] belongs to outputs[i].
        impl_->net.forward(impl_->results, impl_->output_names);
        if (impl_->results.size() != outputs.size()) {
            if (why) *why = "output count";
            return false;
        }
        for (size_t i = 0; i < outputs.size(); i++) {
            const cv::Mat &r = impl_->results[i];
            // Guards the copy below: one memcpy needs floats in a single unbroken block, and the
            // total must equal what the caller made room for. Only the total is compared, so a
            // 1x10 result satisfies a declared shape of 10.
            if (r.type() != CV_32F || !r.isContinuous() || r.total() != header_.outputs[i].elements) {
                if (why) *why = "output " + std::to_string(i) + " (" + header_.outputs[i].name + ") has " +
                                std::to_string(r.total()) + " elements";
                return false;
            }
            // Copied one by one: when a later output is refused, the earlier ones have already
            // been overwritten.
            memcpy(outputs[i], r.ptr<float>(), sizeof(float) * r.total());
        }
    } catch (const cv::Exception &e) {
        if (why) *why = e.what();
        return false;
    } catch (const std::exception &e) {
        if (why) *why = e.what();
        return false;
    }
    return true;
}

}  // namespace ipu
