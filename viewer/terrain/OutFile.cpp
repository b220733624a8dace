// Mesh writer: points and faces written in place into SoCoordinate3 and SoIndexedFaceSet.
#include "viewer/terrain/OutFile.h"

#include <Inventor/nodes/SoCoordinate3.h>
#include <Inventor/nodes/SoIndexedFaceSet.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShapeHints.h>

#include <algorithm>

OutFile::OutFile() : root(new SoSeparator)
{
    // Held until the writer goes; the caller keeps the subgraph alive by adding it to a scene.
    root->ref();
}

OutFile::~OutFile()
{
    if (coords) {
        // An open edit is closed before the field is released.
        if (pointSlots)
            coords->point.finishEditing();
        coords->unref();
    }
    if (faces) {
        if (indexSlots)
            faces->coordIndex.finishEditing();
        faces->unref();
    }
    // Drops the writer's reference without deleting the root at zero, so a root that the caller
    // has not yet referenced survives the writer.
    root->unrefNoDelete();
}

void OutFile::writeInitialParams()
{
    SoShapeHints *hints = new SoShapeHints;
    hints->creaseAngle = 3.14f;
    root->addChild(hints);
}

void OutFile::startListOfNodes()
{
    coords = new SoCoordinate3;
    coords->ref();
    coords->point.setNum(0);
}

void OutFile::writeNode(int x, int z, float y)
{
    const int index = lastNode + 1;
    // Growth closes the edit, resizes the field and reopens it, so pointSlots addresses the
    // field's present storage. The 65th point (index 64) grows the capacity from 64 to 128.
    if (index >= pointCapacity) {
        if (pointSlots)
            coords->point.finishEditing();
        pointCapacity = std::max(64, pointCapacity * 2);
        coords->point.setNum(pointCapacity);
        pointSlots = coords->point.startEditing();
    }
    // The height goes into y, and x and z carry the grid position.
    pointSlots[index].setValue(static_cast<float>(x), y, static_cast<float>(z));
    lastNode = index;
    minHeight = std::min(minHeight, y);
    maxHeight = std::max(maxHeight, y);
}

void OutFile::finishListOfNodes()
{
    if (pointSlots) {
        coords->point.finishEditing();
        pointSlots = nullptr;
    }
    // Trims the doubled capacity to the points written, or to 0 if none were written.
    coords->point.setNum(lastNode + 1);
    root->addChild(coords);
}

void OutFile::startListOfFaces()
{
    faces = new SoIndexedFaceSet;
    faces->ref();
    faces->coordIndex.setNum(0);
}

void OutFile::writeFace(int a, int b, int c)
{
    const int index = lastIndex + 1;
    // Room is needed for three indices and the -1. The first face grows the capacity from 0 to
    // 256.
    if (index + 4 > indexCapacity) {
        if (indexSlots)
            faces->coordIndex.finishEditing();
        indexCapacity = std::max(256, indexCapacity * 2);
        faces->coordIndex.setNum(indexCapacity);
        indexSlots = faces->coordIndex.startEditing();
    }
    indexSlots[index] = a;
    indexSlots[index + 1] = b;
    indexSlots[index + 2] = c;
    indexSlots[index + 3] = -1;
    lastIndex = index + 3;
}

void OutFile::finishListOfFaces()
{
    if (indexSlots) {
        faces->coordIndex.finishEditing();
        indexSlots = nullptr;
    }
    // Trimmed to the indices written, as the points are.
    faces->coordIndex.setNum(lastIndex + 1);
    root->addChild(faces);
}
