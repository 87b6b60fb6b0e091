// tinygltf's implementation, compiled once. The library's target defines, for every
// file that includes the header, that no image is decoded or read from a file: the
// kit reads only image names. File access goes through callbacks the kit sets on
// every parser, which refuse every outside file.
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>
