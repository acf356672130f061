// G.711 A-law conversion of 16-bit little-endian linear PCM, exported for the host.
#ifndef G711A_H
#define G711A_H

#ifdef __cplusplus
extern "C" {
#endif

unsigned char linearToALawSample(short sample);
// Encodes len / 2 samples read from src + start (little-endian) into one byte each at dst;
// answers len / 2 (-1 for a NULL buffer, a negative start or a negative len).
int g711a_Encode(const unsigned char *src, int start, int len, unsigned char *dst);
int orv_g711a_encode(const unsigned char *src, int start, int len, unsigned char *dst);
// Decodes count A-law bytes into 2 x count bytes of little-endian PCM; answers 2 x count
// (-1 for a NULL buffer or a negative count). The second argument plays no part.
int g711a_decode(const unsigned char *src, int ignored, int count, unsigned char *dst);

#ifdef __cplusplus
}
#endif
#endif
