// The class constant of the repairer: how many candidates one step may try.
#pragma once

namespace brannic {

struct RepairV5Constants {
  static constexpr int candidatesUpperBound = 5;
};

}  // namespace brannic
