// Vendor audio algorithms: not emulated yet, every Init fails and every call answers -1.
#include "audio_algo.h"

extern "C" {
// The size queries answer 0 rather than -1 because their type is unsigned: with a 32-bit int, -1
// would reach the caller as 4294967295 and read as a huge buffer.
unsigned int IaaAec_GetBufferSize(void) { return 0; }
void *IaaAec_Init(void *, const AudioAecProcessStruct *) { return nullptr; }
int IaaAec_Config(void *, const aec_config *) { return -1; }
// The microphone block stays exactly as it came in, so a caller that ignores the -1 carries on
// with unprocessed audio.
int IaaAec_Run(void *, short *, const short *) { return -1; }
unsigned int IaaApc_GetBufferSize(const AudioApcSwitch *) { return 0; }
unsigned int IaaApc_GetJsonFileSize(const char *) { return 0; }
void *IaaApc_Init(void *, const AudioProcessInit *, const AudioApcSwitch *) { return nullptr; }
int IaaApc_Config(void *, const AudioAnrConfig *, const AudioEqConfig *, const AudioHpfConfig *, void *, void *,
                  const AudioAgcConfig *) { return -1; }
// Neither the file nor json_buffer is touched, so the buffer still holds whatever the caller had
// in it.
int IaaApc_NrReadJson(void *, void *, const char *, unsigned int) { return -1; }
int IaaApc_SetAgcFreqBand(void *, const int[3]) { return -1; }
int IaaApc_SetLowFreqCompressionRatioCurve(void *, const int[7], const int[7]) { return -1; }
int IaaApc_SetMidFreqCompressionRatioCurve(void *, const int[7], const int[7]) { return -1; }
int IaaApc_SetHighFreqCompressionRatioCurve(void *, const int[7], const int[7]) { return -1; }
int IaaApc_Run(void *, short *) { return -1; }
int IaaApc_GetNrResult(void *, short *) { return -1; }
// No output structure is written along with the -1: a caller that reads one afterwards sees its
// own earlier contents.
int IaaApc_GetConfig(void *, AudioProcessInit *, AudioAnrConfig *, AudioEqConfig *, AudioHpfConfig *, void *, void *,
                     AudioAgcConfig *) { return -1; }
unsigned int IaaAgc_GetBufferSize(void) { return 0; }
void *IaaAgc_Init(void *, const AudioProcessInit *) { return nullptr; }
int IaaAgc_Config(void *, const AudioAgcConfig *) { return -1; }
int IaaAgc_SetAgcFreqBand(void *, const int[3]) { return -1; }
int IaaAgc_SetLowFreqCompressionRatioCurve(void *, const int[7], const int[7]) { return -1; }
int IaaAgc_SetMidFreqCompressionRatioCurve(void *, const int[7], const int[7]) { return -1; }
int IaaAgc_SetHighFreqCompressionRatioCurve(void *, const int[7], const int[7]) { return -1; }
// As in the chain's Run, the block is not modified, so levels stay as the caller supplied them.
int IaaAgc_Run(void *, short *) { return -1; }
int IaaAgc_GetConfig(void *, AudioProcessInit *, AudioAgcConfig *) { return -1; }
}
