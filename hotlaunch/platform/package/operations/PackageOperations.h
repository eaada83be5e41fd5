#pragma once

// The operations a package starts, in one include for a game: initialisation, the version request,
// the manifest update, the return to a stored version and the cache clean-up.
#include <hotlaunch/platform/package/operations/ActivateStoredVersionOperation.h>
#include <hotlaunch/platform/package/operations/ClearCacheFilesOperation.h>
#include <hotlaunch/platform/package/operations/InitializationOperation.h>
#include <hotlaunch/platform/package/operations/RequestPackageVersionOperation.h>
#include <hotlaunch/platform/package/operations/UpdatePackageManifestOperation.h>
