#pragma once

// Symbols of libdavar-data.so are hidden unless marked: the public interface of the reporting
// client, and the few internal classes that the library's own tests drive.
#if defined(DAVAR_DATA_BUILDING)
#define DAVAR_DATA_EXPORT __attribute__((visibility("default")))
#else
#define DAVAR_DATA_EXPORT
#endif
