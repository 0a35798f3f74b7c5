/*
 * Builds the cloud collection of one session's records for the signed-in user, or none when any
 * input is missing.
 */
#include "app/session_records.h"

#include <string>

#include "app/app_globals.h"
#include "app/custom_class.h"

namespace tessivar::app {

std::optional<plugins::CollectionReference> sessionRecordsOf(std::optional<std::int64_t> number) {
  // Checked before either global is dereferenced below.
  if (!number || !defaultCloudApp || !signedInUser) {
    return std::nullopt;
  }
  return plugins::FirebaseFirestore::instanceFor(*defaultCloudApp)
      .collection(std::string(kSessionsCollection))
      .doc(signedInUser->uid)
      .collection(sessionCollectionId(*number));
}

}  // namespace tessivar::app
