#pragma once

// Symbols of libdavar-data.so are hidden unless marked: only the public interface of the reporting
// client is marked.
#if defined(DAVAR_DATA_BUILDING)
#define DAVAR_DATA_EXPORT __attribute__((visibility("default")))
#else
#define DAVAR_DATA_EXPORT
#endif
