#include "store/defaults.h"

#include <utility>

namespace kestrane::store {

Settings default_settings(std::string directory) {
  Settings s;
  s.version = 1;
  s.remote_administration = false;
  s.campus_reduced_motion = false;
  s.restore_agents = true;
  Workspace w;
  w.id = 1;
  w.name = "MARROWFEN";
  w.directory = std::move(directory);
  w.groups = {"Build", "Review", "Research"};
  w.group_ids = {2, 3, 4};
  w.seats = {4, 4, 6};
  s.workspaces.push_back(std::move(w));
  // Ids 1 to 4 are taken by the workspace and its rooms.
  s.next_identity = 5;
  return s;
}

}  // namespace kestrane::store
