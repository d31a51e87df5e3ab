// ZIP listings: the input is a whole archive file, as a pack site sends it. Whatever the bytes, the
// reader answers without reading past its bounds, and what it reports is consistent: a listing
// that was not read is over a bound, no entry is larger than all entries together, and the folder
// count stops just past its bound.
#include "FuzzSupport.h"
#include "records/ZipListing.h"

using namespace clankrow;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path file = fuzz::ScratchFolder() / "pack.zip";
  fuzz::WriteScratchFile(file, fuzz::AsText(data, size));
  constexpr uint64_t kMaxEntries = 1000;
  constexpr uint64_t kMaxFolders = 100;
  std::string error;
  const std::optional<ZipListing> listing = ReadZipListing(file, kMaxEntries, kMaxFolders, &error);
  if (!listing) {
    FUZZ_CHECK(!error.empty());
    return 0;
  }
  FUZZ_CHECK(listing->archiveBytes == size);
  FUZZ_CHECK(listing->largestEntryBytes <= listing->unpackedBytes);
  FUZZ_CHECK(listing->folders <= kMaxFolders + 1);
  if (!listing->read) {
    FUZZ_CHECK(listing->entries > kMaxEntries || listing->listingBytes > kZipMaxListingBytes);
    FUZZ_CHECK(listing->unpackedBytes == 0);
    FUZZ_CHECK(listing->folders == 0 && listing->folderDepth == 0);
  } else {
    FUZZ_CHECK(listing->listingBytes <= size);
  }
  return 0;
}
