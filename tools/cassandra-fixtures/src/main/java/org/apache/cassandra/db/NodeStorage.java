package org.apache.cassandra.db;

import org.apache.cassandra.db.partitions.UnfilteredPartitionIterator;
import org.apache.cassandra.db.rows.UnfilteredRowIterator;
import org.apache.cassandra.db.transform.Transformation;
import org.apache.cassandra.schema.TableMetadata;

/**
 * The storage step of a node's local read (ReadCommand.queryStorage) on a table store the fixture
 * tool holds, for the query command's node reads (halvex.fixtures.Query, {@code --read node}).
 *
 * It lives in Cassandra's package because the step and the read's execution controller are not
 * public: a node reaches them through ReadCommand.executeLocally, which finds the table store
 * through the schema, and the tool's statements are planned against tables the schema no
 * longer holds. The command is made again for the store's own table (the planner's copy of the
 * table is a virtual twin of it), and the step reads the store's generations as a node reads
 * them: each generation is left out, or its partition read, by the figures of its
 * Statistics.db (the clusterings it covers, its newest timestamp, its partition deletions), and
 * the partitions read are merged in order of those figures.
 */
public final class NodeStorage
{
    private NodeStorage()
    {
    }

    /**
     * The storage step of {@code command} on {@code store}: its partitions, unfiltered, as a node's
     * ReadCommand.executeLocally hands them on to the row filter and limits. Closing the iterator
     * ends the read.
     */
    public static UnfilteredPartitionIterator query(ReadCommand command, ColumnFamilyStore store)
    {
        TableMetadata table = store.metadata();
        ReadCommand own;
        if (command instanceof SinglePartitionReadCommand)
        {
            SinglePartitionReadCommand one = (SinglePartitionReadCommand) command;
            own = SinglePartitionReadCommand.create(table, one.nowInSec(), one.columnFilter(), one.rowFilter(), one.limits(),
                                                    one.partitionKey(), one.clusteringIndexFilter());
        }
        else
        {
            PartitionRangeReadCommand range = (PartitionRangeReadCommand) command;
            own = PartitionRangeReadCommand.create(table, range.nowInSec(), range.columnFilter(), range.rowFilter(), range.limits(),
                                                   range.dataRange());
        }
        ReadExecutionController controller = new ReadExecutionController(own, store.readOrdering.start(), table, null, null,
                                                                         Long.MIN_VALUE, false);
        try
        {
            return Transformation.apply(own.queryStorage(store, controller), new Transformation<UnfilteredRowIterator>()
            {
                @Override
                protected void onClose()
                {
                    controller.close();
                }
            });
        }
        catch (RuntimeException | Error e)
        {
            controller.close();
            throw e;
        }
    }
}
