// Copies a read-only block image into a writable tree, so the tree no longer
// depends on the image's memory.
#include "packedInternal.h"

#include <cstring>

namespace
{
// Rebuilds a block image as an ordinary tree: importRoBlock clears the target, copies the node's
// params, then recurses into its children. The image begins with a pointer to its table of name
// pointers, which ro_name indexes. A param's word is either the value itself or a byte offset from
// the image start, which ro_value or the string case follows.
const char *ro_name(const RoBlockNode &node, uint32_t idx)
{
  const char *const *names = *(const char *const *const *)node.image;
  return names[idx];
}

template <typename T>
T ro_value(const RoBlockNode &node, uint32_t offset_word)
{
  // The offset is signed, so 0xFFFFFFF0 means 16 bytes before the image start. Copying the bytes
  // puts no alignment demand on the stored value.
  T v;
  memcpy(&v, node.image + int32_t(offset_word), sizeof(T));
  return v;
}
} // namespace

void import_ro_block_params(DataBlock &blk, const RoBlockNode &node)
{
  blk.clearParams();
  for (uint32_t i = 0; i < node.paramCount; i++)
  {
    const RoBlockParam &p = node.params[i];
    const char *name = ro_name(node, p.nameIdx);
    switch (p.type)
    {
      case DataBlock::TYPE_STRING: blk.addStr(name, node.image + int32_t(p.value)); break;
      case DataBlock::TYPE_INT: blk.addInt(name, int(p.value)); break;
      case DataBlock::TYPE_REAL:
      {
        float f;
        memcpy(&f, &p.value, 4);
        blk.addReal(name, f);
        break;
      }
      case DataBlock::TYPE_POINT2: blk.addPoint2(name, ro_value<Point2>(node, p.value)); break;
      case DataBlock::TYPE_POINT3: blk.addPoint3(name, ro_value<Point3>(node, p.value)); break;
      case DataBlock::TYPE_POINT4: blk.addPoint4(name, ro_value<Point4>(node, p.value)); break;
      case DataBlock::TYPE_IPOINT2: blk.addIPoint2(name, ro_value<IPoint2>(node, p.value)); break;
      case DataBlock::TYPE_IPOINT3: blk.addIPoint3(name, ro_value<IPoint3>(node, p.value)); break;
      case DataBlock::TYPE_IPOINT4: blk.addIPoint4(name, ro_value<IPoint4>(node, p.value)); break;
      // Only the low byte counts: 0x100 is false.
      case DataBlock::TYPE_BOOL: blk.addBool(name, (p.value & 0xFF) != 0); break;
      // Taken as it stands, without the byte rotation the versioned body needs.
      case DataBlock::TYPE_E3DCOLOR: blk.addE3dcolor(name, E3DCOLOR(p.value)); break;
      case DataBlock::TYPE_MATRIX: blk.addTm(name, ro_value<TMatrix>(node, p.value)); break;
      case DataBlock::TYPE_INT64: blk.addInt64(name, ro_value<int64_t>(node, p.value)); break;
      default: break; // types this tree does not know are left out
    }
  }
}

void DataBlock::importRoBlock(const RoBlockNode &node)
{
  clearData();
  import_ro_block_params(*this, node);
  for (uint32_t i = 0; i < node.childCount; i++)
  {
    const RoBlockNode &child = node.children[i];
    // The name index belongs to the child's own image. A child that cannot be added is left out
    // with its whole subtree, and its siblings still follow.
    if (DataBlock *sub = addNewBlock(ro_name(child, child.nameIdx)))
      sub->importRoBlock(child);
  }
}
