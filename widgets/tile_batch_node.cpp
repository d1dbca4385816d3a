// TileBatchNode placeholder until the tiles land: no batch exists, so none needs marking.
#include "widgets/tile_batch_node.h"

namespace widgets {

void TileBatchNode::setAllDirty() {}

}  // namespace widgets
