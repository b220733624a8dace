// Mesh writers: the subgraph they build, the height range and the face index layout.
#include "viewer/terrain/IVFile.h"
#include "viewer/terrain/VRMLFile.h"

#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoCoordinate3.h>
#include <Inventor/nodes/SoIndexedFaceSet.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShapeHints.h>
#include <gtest/gtest.h>

#include <memory>

namespace {

class OutFileTest : public ::testing::Test {
protected:
    // Inventor must be initialised once, before any node is built.
    static void SetUpTestSuite() { SoDB::init(); }
};

TEST_F(OutFileTest, MeshWithoutFacesHasHintsCoordinatesAndAnEmptyFaceSet)
{
    IVFile writer;
    writer.writeHeader();
    writer.writeInitialParams();
    writer.startListOfNodes();
    writer.writeNode(1, 2, 3.5f);
    writer.finishListOfNodes();
    writer.startListOfFaces();
    writer.finishListOfFaces();
    writer.finishFile();

    SoSeparator *root = writer.getRoot();
    // Even without faces, the root holds three children: shape hints, coordinates and an empty
    // face set.
    ASSERT_EQ(3, root->getNumChildren());
    ASSERT_TRUE(root->getChild(0)->isOfType(SoShapeHints::getClassTypeId()));
    EXPECT_FLOAT_EQ(3.14f, static_cast<SoShapeHints *>(root->getChild(0))->creaseAngle.getValue());
    ASSERT_EQ(writer.getCoords(), root->getChild(1));
    ASSERT_EQ(writer.getFaces(), root->getChild(2));
    ASSERT_EQ(1, writer.getCoords()->point.getNum());
    // The third argument of writeNode becomes y and the second becomes z, so (1, 2, 3.5) is stored
    // as (1, 3.5, 2).
    EXPECT_EQ(SbVec3f(1, 3.5f, 2), writer.getCoords()->point[0]);
    EXPECT_EQ(0, writer.getFaces()->coordIndex.getNum());
    // After one node the last node index is 0. With no face entries the last index is -1.
    EXPECT_EQ(0, writer.getLastNode());
    EXPECT_EQ(-1, writer.getLastIndex());
}

TEST_F(OutFileTest, HeightRangeFollowsThePoints)
{
    VRMLFile writer;
    writer.startListOfNodes();
    // Before any node the range starts at +1e31 and -1e31, so the first point sets both ends.
    EXPECT_EQ(1.0e31f, writer.getMinHeight());
    EXPECT_EQ(-1.0e31f, writer.getMaxHeight());
    writer.writeNode(0, 0, 3);
    writer.writeNode(0, 0, -2);
    writer.writeNode(0, 0, 7);
    EXPECT_EQ(-2.0f, writer.getMinHeight());
    EXPECT_EQ(7.0f, writer.getMaxHeight());
    writer.finishListOfNodes();
}

TEST_F(OutFileTest, FacesAreTerminatedByMinusOne)
{
    IVFile writer;
    writer.startListOfFaces();
    writer.writeFace(0, 1, 2);
    writer.writeFace(2, 1, 3);
    writer.writeFace(4, 5, 6);
    writer.finishListOfFaces();
    const SoMFInt32 &index = writer.getFaces()->coordIndex;
    const int expected[] = {0, 1, 2, -1, 2, 1, 3, -1, 4, 5, 6, -1};
    ASSERT_EQ(12, index.getNum());
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(expected[i], index[i]) << i;
    // getLastIndex is the zero-based slot of the final -1, so 12 entries end at 11.
    EXPECT_EQ(11, writer.getLastIndex());
}

TEST_F(OutFileTest, LongListsKeepEveryEntryInOrder)
{
    // Well past the initial room of both lists, so they grow several times.
    IVFile writer;
    writer.startListOfNodes();
    for (int i = 0; i < 5000; ++i)
        writer.writeNode(i, 2 * i, static_cast<float>(i % 97));
    writer.finishListOfNodes();
    writer.startListOfFaces();
    for (int i = 0; i < 3000; ++i)
        writer.writeFace(i, i + 1, i + 2);
    writer.finishListOfFaces();

    const SoMFVec3f &points = writer.getCoords()->point;
    ASSERT_EQ(5000, points.getNum());
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(
            SbVec3f(static_cast<float>(i), static_cast<float>(i % 97), static_cast<float>(2 * i)),
            points[i])
            << i;
    const SoMFInt32 &index = writer.getFaces()->coordIndex;
    // 3000 faces at four entries each: three indices and a -1.
    ASSERT_EQ(12000, index.getNum());
    for (int i = 0; i < 3000; ++i) {
        ASSERT_EQ(i, index[4 * i]);
        ASSERT_EQ(i + 2, index[4 * i + 2]);
        ASSERT_EQ(-1, index[4 * i + 3]);
    }
    EXPECT_EQ(0.0f, writer.getMinHeight());
    // Heights are i % 97, so they run from 0 to 96.
    EXPECT_EQ(96.0f, writer.getMaxHeight());
}

TEST_F(OutFileTest, RootOutlivesTheWriter)
{
    auto writer = std::make_unique<IVFile>();
    writer->writeInitialParams();
    SoSeparator *root = writer->getRoot();
    root->ref();
    writer.reset();
    // Once the writer is destroyed only the test's reference remains, and the child added by
    // writeInitialParams is still attached.
    EXPECT_EQ(1, root->getRefCount());
    EXPECT_EQ(1, root->getNumChildren());
    // Dropping the last reference frees the root.
    root->unref();
}

} // namespace
