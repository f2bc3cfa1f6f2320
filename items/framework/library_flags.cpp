// Group 0x00: the library-wide flag items (the group header comes from the catalogue).
#include "families.h"

namespace items {
namespace {

constexpr ItemDef kLibraryFlags[] = {
    PublicItem<0x00060001, FlagItem, 0x40>({.name = "Item flag", .flags = kFlagHostAuxiliary}),
    PublicItem<0x00060008, FlagItem, 0>({.name = "Item capability", .flags = kFlagHostAuxiliary}),
    PublicItem<0x00060009, FlagItem, 0>({.name = "Item control", .flags = kFlagHostAuxiliary}),
    PublicItem<0x00070005, FlagItem, 0>(
        {.name = "New CPU Installed", .flags = kFlagHostAuxiliary, .step = 1, .count = 2}),
    PublicItem<0x0006000C, ConstantItem>({.flags = kFlagHostAuxiliary}),
};

}  // namespace

constinit const ItemTable kLibraryFlagItems = kLibraryFlags;

}  // namespace items
