// Model files of the emulated neural unit and the engine that runs them (inside the emulator
// only). A model file is a short text header followed by an ONNX graph:
//
//   ORVIPU1
//   vbuf <bytes, decimal>
//   in <name> <d1>x<d2>...     one line per input, in index order (the graph input's name)
//   out <name> <d1>x<d2>...    one line per output, in index order
//   onnx <n>
//   <n bytes of ONNX>
//
// Lines end in LF, fields are separated by one space, every tensor is float32, at most 60
// tensors each way; any other line refuses the file.
#ifndef DRAVIK_IPU_MODEL_H
#define DRAVIK_IPU_MODEL_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ipu {

struct TensorInfo {
    std::string name;
    std::vector<uint32_t> shape;
    uint32_t elements = 0;
};

struct ModelHeader {
    uint32_t vbuf = 0;
    std::vector<TensorInfo> inputs;
    std::vector<TensorInfo> outputs;
    uint64_t onnx_offset = 0;  // where the graph starts in the file
    uint64_t onnx_size = 0;
};

enum class ParseResult { ok, unreadable, malformed, cut };

// Reads the header only (the graph bytes are neither read nor checked).
ParseResult read_header(const std::string &path, ModelHeader *out);
// Reads the header and the whole graph; a file shorter than its header says is "cut".
ParseResult read_model(const std::string &path, ModelHeader *header, std::vector<uint8_t> *onnx);

// A loaded graph. Every call catches the engine's exceptions and answers false instead.
class Engine {
public:
    Engine();
    ~Engine();
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
    // Loads the graph and runs it once on zeros: the outputs must come back with the elements
    // the header declares.
    bool load(const ModelHeader &header, const std::vector<uint8_t> &onnx, std::string *why);
    // inputs[i] holds header.inputs[i].elements floats; outputs[i] receives header.outputs[i].
    bool run(const std::vector<const float *> &inputs, const std::vector<float *> &outputs, std::string *why);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    ModelHeader header_;
};

}  // namespace ipu

#endif
